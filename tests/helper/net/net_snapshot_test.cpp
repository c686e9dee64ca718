// The hardware-port snapshot over a fake link list and a resolver file, its comparison, the
// unreadable link list, and the route guard in a process that is not the superuser's.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fakes.h"
#include "helper/net/journaled_changes.h"
#include "helper/net/linux_net_system.h"
#include "helper/net/network_model.h"
#include "helper/net/resolv_conf_dns.h"
#include "helper/net/route_changes.h"
#include "helper/net/route_root_check.h"

namespace quorvane::helper::net {
namespace {

using testing::FakeNetSystem;

// Fakes a host from in-memory link, address and route lists plus two resolver files in a directory
// named after the process id. A test edits a list or a file and calls snapshot() again, which
// reads whatever they hold at that moment.
class NetSnapshotTest : public ::testing::Test {
 protected:
    // Also called from the test body to undo a change, so it must work when the directory exists:
    // each list is assigned whole and each file is truncated, not appended to.
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("qv-snapshot-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        conf = (dir / "resolv.conf").string();
        std::ofstream(conf) << "# local resolver\nnameserver 127.0.0.53\noptions edns0\n";
        physical = (dir / "physical.conf").string();
        std::ofstream(physical) << "nameserver 192.168.1.53\nnameserver 9.9.9.9\n";
        system.linkList = {{"lo", true, true},
                           {"eth0", false, true},
                           {"wlan0", true, true},
                           {"utun9", true, true}};
        system.addressList = {{"lo", 0x7F000001, 8},
                              {"wlan0", 0xC0A8010A, 24},
                              {"wlan0", 0xC0A8010B, 24},
                              {"utun9", 0x0A080002, 32}};
        system.wirelessLinks = {"wlan0"};
        // The order matters: the wanted wlan0 route stands second, so taking the table's first
        // default route would give utun9 instead.
        system.table = {*routeFromItem("0.0.0.0/0", "", "utun9"),
                        *routeFromItem("0.0.0.0/0", "192.168.1.1", "wlan0"),
                        *routeFromItem("0.0.0.0/0", "192.168.0.1", "eth0")};
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The two files feed different fields: physical goes through ResolvConfDns into netDns, while
    // conf is passed to modelNow and ends up in localDns.
    NetSnapshot snapshot() {
        ResolvConfDns dns(physical);
        return QVNetworkModel(system, dns).modelNow(conf);
    }

    std::filesystem::path dir;
    std::string conf;
    std::string physical;
    FakeNetSystem system;
};

TEST_F(NetSnapshotTest, FirstActivePortAndComparison) {
    const NetSnapshot now = snapshot();
    EXPECT_EQ(now.netHardwarePort, "Wi-Fi");
    EXPECT_EQ(now.netDevice, "wlan0");  // eth0 is down; the tunnel's route has no gateway
    EXPECT_EQ(now.netRoute, "192.168.1.1");
    EXPECT_EQ(now.netIP, "192.168.1.10");  // the first of the port's addresses
    EXPECT_EQ(now.netDns, (std::vector<std::string>{"192.168.1.53", "9.9.9.9"}));
    EXPECT_EQ(now.localDns, (std::vector<std::string>{"127.0.0.53"}));
    EXPECT_EQ(now.netSSID, "");
    EXPECT_TRUE(now.isSameNet(snapshot()));

    struct Change {
        const char* name;
        std::function<void()> apply;
        bool same;
    };
    const Change changes[] = {
        {"the loopback goes down", [&] { system.linkList[0].up = false; }, true},
        {"another gateway",
         [&] { system.table[1] = *routeFromItem("0.0.0.0/0", "192.168.1.254", "wlan0"); }, false},
        {"another address", [&] { system.addressList[1].address = 0xC0A80120; }, false},
        {"another port",
         [&] {
             system.linkList[2].up = false;
             system.linkList[1].up = true;
         },
         false},
        {"wired instead of wireless", [&] { system.wirelessLinks.clear(); }, false},
        {"other DNS servers", [&] { std::ofstream(physical) << "nameserver 1.1.1.1\n"; }, false},
        {"another local resolver", [&] { std::ofstream(conf) << "nameserver 10.0.0.2\n"; }, false},
    };
    for (const auto& change : changes) {
        SetUp();  // fresh fixture
        const NetSnapshot before = snapshot();
        change.apply();
        EXPECT_EQ(before.isSameNet(snapshot()), change.same) << change.name;
    }

    // Without an active port only the resolver file is read; an unreadable one gives no servers.
    SetUp();
    // wlan0 is still up here; losing the routes alone is enough to leave no active port.
    system.table.clear();
    const NetSnapshot none = snapshot();
    // Every field but localDns keeps its default, so the equality also proves that the servers in
    // physical.conf were not picked up.
    NetSnapshot onlyLocal;
    onlyLocal.localDns = {"127.0.0.53"};
    EXPECT_EQ(none, onlyLocal);
    std::filesystem::remove(conf);
    EXPECT_TRUE(snapshot().localDns.empty());
    EXPECT_FALSE(none.isSameNet(snapshot()));
}

TEST(NetworkModel, UnreadableLinkListIsReportedAndFindsNothing) {
    FakeNetSystem system;
    testing::FakeDns dns;
    QVNetworkModel model(system, dns);
    EXPECT_TRUE(model.findUtun("eth0"));
    // An empty list that was read without error is an ordinary "not found" and must stay silent,
    // unlike the failure below.
    system.linkList = {};
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(model.findUtun("eth0"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // eth0 is listed again, so the false result can come only from linksError.
    system.linkList = {{"eth0", true, true}};
    system.linksError = ENOBUFS;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(model.findUtun("eth0"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("failed error: ") + std::strerror(ENOBUFS) + "\n");
}

struct ChildResult {
    int status = -1;  // exit status, or -1 when the child did not exit normally
    std::string standardError;
};

// Runs body in a child process as an unprivileged user (as nobody when this process is the
// superuser's) with its standard error read back.
ChildResult runUnprivileged(const std::function<void()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return {};
    }
    // The guard ends its process, so body needs one of its own. If fork fails, the parent closes
    // the last write end, reads end of file at once and returns status -1.
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // Groups go first and the user id last, because a process that has given up user 0 may no
        // longer change its groups. Exit status 90 keeps a failed drop apart from the guard's own
        // status.
        if (::getuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0)) {
            ::_exit(90);
        }
        body();
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ChildResult result;
    char buffer[256];
    // Reads to end of file before waiting, so a child with much to say cannot block on a full
    // pipe. The end comes only because the parent has closed its own write end.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        result.standardError.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    // Without the child > 0 test, a failed fork would pass -1 to waitpid, which means any child.
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

TEST(RouteRootCheck, EndsAnUnprivilegedProcessBeforeAnyRouteChange) {
    const std::string expected =
        std::string(program_invocation_short_name) + ": must be root to alter routing table\n";
    struct Case {
        const char* name;
        std::function<void(JournaledChanges&)> call;
    };
    const auto route = [](const char* item, const char* gateway, const char* interface) {
        return std::vector<Route>{*routeFromItem(item, gateway, interface)};
    };
    // The empty list matters: the guard must act on the call itself, even when there is no route
    // to add.
    const Case cases[] = {
        {"addition via a gateway",
         [&](JournaledChanges& changes) {
             changes.addRoutes(route("10.0.0.0/8", "192.168.1.1", ""));
         }},
        {"interface route",
         [&](JournaledChanges& changes) { changes.addRoutes(route("10.0.0.0/8", "", "lo")); }},
        {"empty list", [](JournaledChanges& changes) { changes.addRoutes({}); }},
        {"removal",
         [&](JournaledChanges& changes) {
             JournalEntry entry;
             entry.kind = ChangeKind::Route;
             entry.route = route("10.0.0.0/8", "192.168.1.1", "").front();
             changes.undo({entry});
         }},
        {"tagged clean-up", [](JournaledChanges& changes) { changes.sweepTagged(); }},
    };
    for (const auto& c : cases) {
        const ChildResult result = runUnprivileged([&] {
            LinuxNetSystem system;
            testing::FakeDns dns;
            NetworkJournal journal("/nonexistent");
            JournaledChanges changes(system, dns, journal);
            c.call(changes);
        });
        // Read here, not through the test runner's status: 77 is its "skipped".
        EXPECT_EQ(result.status, kNotRootExitStatus) << c.name;
        // An exact match, so any further output from the child fails the case too.
        EXPECT_EQ(result.standardError, expected) << c.name;
    }
}

TEST(RouteRootCheck, TheSuperuserPasses) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs the superuser";
    }
    // Returning at all is the main check, since a refusal would end the whole test program.
    requireRootForRoutes();
    EXPECT_EQ(::getuid(), 0u);
    EXPECT_EQ(::geteuid(), 0u);
}

}  // namespace
}  // namespace quorvane::helper::net
