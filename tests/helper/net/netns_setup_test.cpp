// The set-up against the real kernel, inside network namespaces the tests make.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <quorvane/build_config.h>

#include "common/asio_scheduler.h"
#include "fakes.h"
#include "helper/net/linux_net_system.h"
#include "helper/net/resolv_conf_dns.h"
#include "helper/net/route.h"
#include "helper/net/route_protocol.h"
#include "helper/net/rtnetlink.h"
#include "helper/net/utun_network_setup.h"
#include "netns_sandbox.h"

namespace quorvane::helper::net {
namespace {

using nlohmann::json;
using quorvane::test::addUplink;
using quorvane::test::ipTool;
using quorvane::test::ipv4Routes;
using quorvane::test::readFile;
using quorvane::test::runProgram;

const std::string kResolvConf = "search example.lan\nnameserver 10.77.0.53\n";

// Mixes good values with ones that must leave no trace: a pop entry "x", a second DNS item with
// ";id" after the address, an octet of 256 and an octet with a leading zero. The set-up is
// expected to return 0 all the same and to use the rest. Callers vary the routes that go into the
// tunnel.
json dictionary(json routes) {
    return json{
        {"dhcp", {{"ip", "10.8.0.2"}, {"cidr", "10.8.0.1/30"}}},
        {"dns", "10.8.0.53,1.2.3.4;id"},
        {"pop", {{"CTN", "203.0.113.10"}, {"NODE", "x"}}},
        {"relay", {{"abc", "198.51.100.7"}}},
        {"routes", std::move(routes)},
        {"exclude_routes", {"172.16.0.0/12", "192.168.0.0/16", "256.1.1.1/32", "01.2.3.4/32"}}};
}

std::string makeRuntimeDir() {
    // An array and not a pointer to a literal, because mkdtemp writes the unique suffix over the
    // six X in place.
    char path[] = "/tmp/quorvane-run-XXXXXX";
    return ::mkdtemp(path) != nullptr ? path : "";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs body in a sandbox and turns its return value into the test's verdict: 0 passes, a skipped
// result becomes a gtest skip. GTEST_SKIP returns from this function alone, so a caller that loops
// over cases carries on with the next one.
void runInSandbox(const std::function<int()>& body) {
    const auto result = quorvane::test::runInNetns(body, kResolvConf);
    if (result.skipped) {
        GTEST_SKIP() << "needs root and network namespaces: " << result.reason;
    }
    EXPECT_EQ(result.exitCode, 0) << result.reason;
}

// A failed EXPECT does not stop the body, so its failures have to be carried out as an exit code,
// which runInSandbox compares with 0.
int failed() {
    return ::testing::Test::HasFailure() ? 1 : 0;
}

// The first physical link with its default gateway; false when the kernel refuses test links.
bool firstUplink() {
    if (!addUplink("phys0", "10.77.0.2/24", "10.77.0.1")) {
        std::fprintf(stderr, "the kernel refused test links\n");
        return false;
    }
    return true;
}

// A helper's runtime and state directories, removed with the object.
struct HelperDirs {
    // Two separate directories, so that a test can delete the runtime one, as the reboot test
    // does, and still find the journal in the other.
    const std::string runtime = makeRuntimeDir();
    const std::string state = makeRuntimeDir();
    ~HelperDirs() {
        std::filesystem::remove_all(runtime);
        std::filesystem::remove_all(state);
    }
};

// Sets up in the given mode, checks the routes and resolv.conf, optionally moves the default
// gateway, tears down and compares with the state before.
int upAndDown(bool wholeTraffic, bool gatewayChange) {
    if (!firstUplink()) {
        return quorvane::test::kSandboxSkipped;
    }
    // Someone else's route to an excluded network: ours is refused, theirs must survive.
    EXPECT_EQ(runProgram({ipTool(), "route", "add", "192.168.0.0/16", "via", "10.77.0.254", "dev",
                          "phys0", "proto", "static"}),
              0);
    // Declared before the system, scheduler and set-up, so the directories outlive those objects
    // and are removed last.
    const HelperDirs dirs;
    const std::string& runtimeDir = dirs.runtime;
    const std::string& stateDir = dirs.state;
    // Read after the static route went in, so the comparison at the end also proves that this
    // route survived the session.
    const std::string routesBefore = ipv4Routes();
    const std::string resolvBefore = readFile("/etc/resolv.conf");
    LinuxNetSystem system;
    AsioScheduler scheduler(2);
    ResolvConfDns dns("/etc/resolv.conf");
    testing::RecordingReporter reporter;
    {
        UtunNetworkSetup setup(system, dns, reporter, scheduler, runtimeDir, stateDir);
        const json routes =
            wholeTraffic ? json{"0.0.0.0/0"} : json{"10.0.0.0/8", "100.64.0.0/10", "10.0.0.0/33"};
        const auto opened =
            setup.open_utun_anyway(xpc::parseConnectDictionary(dictionary(routes)).config);
        EXPECT_EQ(opened.status, 0);
        EXPECT_EQ(opened.gateway, "10.77.0.1");
        // Routes are added through a queue, so the table can be read reliably only once the queue
        // has been drained.
        setup.drainRouteQueue();
        EXPECT_EQ(setup.utun_num(), 9);

        const std::string up = ipv4Routes();
        EXPECT_TRUE(contains(up, "203.0.113.10 via 10.77.0.1 dev phys0 proto 211")) << up;
        EXPECT_TRUE(contains(up, "198.51.100.7 via 10.77.0.1 dev phys0 proto 211")) << up;
        EXPECT_TRUE(contains(up, "172.16.0.0/12 via 10.77.0.1 dev phys0 proto 211")) << up;
        // The machine's default route stays in place during the session; the tunnel takes traffic
        // by longer prefixes instead of replacing it.
        EXPECT_TRUE(contains(up, "default via 10.77.0.1 dev phys0")) << up;
        EXPECT_TRUE(contains(up, "192.168.0.0/16 via 10.77.0.254 dev phys0 proto static")) << up;
        EXPECT_TRUE(contains(up, "10.8.0.0/30 dev utun9 proto kernel")) << up;
        if (wholeTraffic) {
            EXPECT_TRUE(contains(up, "0.0.0.0/1 dev utun9 proto 211 scope link")) << up;
            EXPECT_TRUE(contains(up, "128.0.0.0/1 dev utun9 proto 211 scope link")) << up;
            EXPECT_FALSE(contains(up, "10.0.0.0/8")) << up;
        } else {
            EXPECT_TRUE(contains(up, "10.0.0.0/8 dev utun9 proto 211 scope link")) << up;
            EXPECT_TRUE(contains(up, "100.64.0.0/10 dev utun9 proto 211 scope link")) << up;
            EXPECT_FALSE(contains(up, "0.0.0.0/1")) << up;
        }
        EXPECT_FALSE(contains(up, "256.") || contains(up, "1.2.3.4")) << up;
        const std::string resolv = readFile("/etc/resolv.conf");
        EXPECT_TRUE(contains(resolv, "nameserver 10.8.0.53\n")) << resolv;
        EXPECT_FALSE(contains(resolv, "10.77.0.53") || contains(resolv, "1.2.3.4")) << resolv;
        // This file exists while the tunnel is up; the check for an empty runtime directory
        // further down demands that tear-down removes it.
        EXPECT_TRUE(std::filesystem::exists(runtimeDir + "/YELTO-utun9"));

        std::string routesExpected = routesBefore;
        if (gatewayChange) {
            // The second link takes over the default route, which the set-up must see at once,
            // before any of its own routes have moved.
            EXPECT_TRUE(addUplink("phys1", "10.78.0.2/24", "10.78.0.1"));
            EXPECT_EQ(setup.currentPhysicalRoute().gateway, "10.78.0.1");
            // Called by hand here to make the session's routes follow the new gateway. The drain
            // after it ensures that the moves have reached the table before it is read.
            setup.reconcileGateway();
            setup.drainRouteQueue();
            const std::string moved = ipv4Routes();
            EXPECT_TRUE(contains(moved, "203.0.113.10 via 10.78.0.1 dev phys1 proto 211")) << moved;
            EXPECT_TRUE(contains(moved, "172.16.0.0/12 via 10.78.0.1 dev phys1 proto 211"))
                << moved;
            EXPECT_FALSE(contains(moved, "via 10.77.0.1 dev phys0 proto 211")) << moved;
        }
        // No drain follows before the table is read again, so tear-down must have removed the
        // routes by the time it returns.
        setup.close_utun_anyway();
        if (gatewayChange) {
            // Our routes are gone although they name the old gateway; undo the change itself.
            EXPECT_FALSE(contains(ipv4Routes(), "proto 211")) << ipv4Routes();
            runProgram(
                {ipTool(), "route", "replace", "default", "via", "10.77.0.1", "dev", "phys0"});
            runProgram({ipTool(), "link", "del", "phys1"});
        }
        // -1 and 0 are the values for no tunnel, so a closed set-up must not go on reporting the
        // old descriptor or unit.
        EXPECT_EQ(setup.utun_fd(), -1);
        EXPECT_EQ(setup.utun_num(), 0);
    }
    // Compared after the block has ended, so whatever the set-up's destructor does is covered as
    // well. The whole text must match, not just the absence of tagged routes.
    EXPECT_EQ(ipv4Routes(), routesBefore);
    EXPECT_EQ(readFile("/etc/resolv.conf"), resolvBefore);
    // A non-zero exit from the ip tool means that no such link exists any more.
    EXPECT_NE(runProgram({ipTool(), "link", "show", "utun9"}), 0);
    EXPECT_TRUE(std::filesystem::is_empty(runtimeDir));
    // An empty journal leaves a later start nothing to undo.
    EXPECT_EQ(readFile(stateDir + "/network-journal"), "");
    return failed();
}

TEST(NetnsSetup, WholeTrafficUpAndDown) {
    runInSandbox([] { return upAndDown(true, false); });
}

TEST(NetnsSetup, SplitUpAndDown) {
    runInSandbox([] { return upAndDown(false, false); });
}

TEST(NetnsSetup, WholeTrafficUpAndDownAfterGatewayChange) {
    runInSandbox([] { return upAndDown(true, true); });
}

TEST(NetnsSetup, SplitUpAndDownAfterGatewayChange) {
    runInSandbox([] { return upAndDown(false, true); });
}

// Units are tried upwards from 9 and the last is 11. With 9 and 10 taken the session gets 11; with
// 11 taken too, the set-up returns -3 and must leave the routes as they were, not go on to 12.
TEST(NetnsSetup, TakenUnitsMoveOnToElevenThenFail) {
    runInSandbox([] {
        if (!addUplink("phys0", "10.77.0.2/24", "10.77.0.1") ||
            !quorvane::test::addPlaceholderLink("utun9") ||
            // A free persistent TUN device is someone else's too.
            runProgram({ipTool(), "tuntap", "add", "dev", "utun10", "mode", "tun"}) != 0) {
            std::fprintf(stderr, "the kernel refused test links\n");
            return quorvane::test::kSandboxSkipped;
        }
        const HelperDirs dirs;
        const std::string& runtimeDir = dirs.runtime;
        const std::string& stateDir = dirs.state;
        LinuxNetSystem system;
        AsioScheduler scheduler(2);
        ResolvConfDns dns("/etc/resolv.conf");
        testing::RecordingReporter reporter;
        {
            UtunNetworkSetup setup(system, dns, reporter, scheduler, runtimeDir, stateDir);
            EXPECT_EQ(setup
                          .open_utun_anyway(
                              xpc::parseConnectDictionary(dictionary({"10.0.0.0/8"})).config)
                          .status,
                      0);
            // The kernel would let a privileged process attach to the idle utun10 by name, so a
            // successful attach does not show that a unit is free. The set-up has to pass over it
            // as it passes over the placeholder utun9.
            EXPECT_EQ(setup.utun_num(), 11);
            EXPECT_TRUE(std::filesystem::exists(runtimeDir + "/YELTO-utun11"));
            EXPECT_TRUE(setup.model().findUtun("utun11"));
            setup.close_utun_anyway();
            EXPECT_FALSE(setup.model().findUtun("utun11"));
        }
        // This can succeed only if closing the session really removed utun11, since link names are
        // unique within a namespace.
        EXPECT_TRUE(quorvane::test::addPlaceholderLink("utun11"));
        const std::string routesBefore = ipv4Routes();
        {
            UtunNetworkSetup setup(system, dns, reporter, scheduler, runtimeDir, stateDir);
            EXPECT_EQ(setup
                          .open_utun_anyway(
                              xpc::parseConnectDictionary(dictionary({"10.0.0.0/8"})).config)
                          .status,
                      -3);
            EXPECT_EQ(setup.utun_num(), 0);
            EXPECT_LT(setup.utun_fd(), 0);
        }
        // One reporter serves both set-ups, so a single -3 also shows that the successful session
        // reported no status.
        EXPECT_EQ(reporter.statuses, (std::vector<int64_t>{-3}));
        EXPECT_EQ(ipv4Routes(), routesBefore);
        return failed();
    });
}

// A helper killed mid-session, then a reboot (the runtime directory is gone): the next start
// replays the journal and leaves routes and resolv.conf byte for byte as before the session.
TEST(NetnsSetup, KilledHelperThenRebootIsUndoneByTheNextStart) {
    runInSandbox([] {
        if (!firstUplink()) {
            return quorvane::test::kSandboxSkipped;
        }
        const HelperDirs dirs;
        const std::string& runtimeDir = dirs.runtime;
        const std::string& stateDir = dirs.state;
        const std::string routesBefore = ipv4Routes();
        const std::string resolvBefore = readFile("/etc/resolv.conf");
        // Lies beside the state directory, not in it, so HelperDirs does not remove it and the
        // test does so at its end.
        const std::string dicPath = stateDir + ".json";
        auto dic = dictionary({"0.0.0.0/0"});
        // The stream is a temporary, destroyed at the end of the statement. The file is thus
        // flushed and closed before the child process is started to read it.
        std::ofstream(dicPath) << dic.dump();

        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::setenv("QUORVANE_HELPER_RUNTIME_DIR", runtimeDir.c_str(), 1);
            ::setenv("QUORVANE_HELPER_STATE_DIR", stateDir.c_str(), 1);
            ::execl(QV_CRASH_HELPER, QV_CRASH_HELPER, dicPath.c_str(), nullptr);
            // Reached only when execl fails. _exit skips the exit handlers and stdio buffers
            // copied from the parent, which exit would run and flush a second time.
            _exit(127);
        }
        ::close(out[1]);
        // Five letters and a terminating zero for the string comparison. The read blocks until the
        // helper reports. The parent has closed its own write end, so a helper that dies first
        // gives end of file and a failed check instead of a hang.
        char ready[6] = {};
        EXPECT_EQ(::read(out[0], ready, 5), 5);
        EXPECT_STREQ(ready, "ready");
        // Shows that the session had changed both routes and resolver file before the kill;
        // otherwise the restored state below would prove nothing.
        EXPECT_TRUE(contains(ipv4Routes(), "proto 211"));
        EXPECT_NE(readFile("/etc/resolv.conf"), resolvBefore);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(out[0]);
        // Routes through phys0 belong to the kernel and not to the process, so SIGKILL, which lets
        // no clean-up code run, leaves them behind.
        EXPECT_TRUE(contains(ipv4Routes(), "203.0.113.10 via 10.77.0.1 dev phys0 proto 211"));
        EXPECT_TRUE(std::filesystem::exists(runtimeDir + "/YELTO-utun9"));
        std::filesystem::remove_all(runtimeDir);  // what a reboot does to /run

        LinuxNetSystem system;
        AsioScheduler scheduler(2);
        ResolvConfDns dns("/etc/resolv.conf");
        testing::RecordingReporter reporter;
        // Gets the same state directory, which holds the journal, and a runtime path whose
        // directory no longer exists. The start-up has to cope with that.
        UtunNetworkSetup next(system, dns, reporter, scheduler, runtimeDir, stateDir);
        // There is no drain before the checks, so the clean-up must be finished when this call
        // returns.
        next.cleanUpLeftovers();
        EXPECT_EQ(ipv4Routes(), routesBefore);
        EXPECT_EQ(readFile("/etc/resolv.conf"), resolvBefore);
        EXPECT_EQ(readFile(stateDir + "/network-journal"), "");
        std::filesystem::remove(dicPath);
        return failed();
    });
}

// Counts by the text of the ip tool's output, in which each route names its protocol once. An
// empty table gives 0.
size_t countOurs() {
    const std::string routes = ipv4Routes();
    size_t count = 0;
    for (size_t at = routes.find("proto 211"); at != std::string::npos;
         at = routes.find("proto 211", at + 1)) {
        ++count;
    }
    return count;
}

// Moving to a second link and back, with a new session on the second link in between: each
// session's routes follow the gateway and go with its tear-down; someone else's route stays.
TEST(NetnsSetup, GatewayMovesToAnotherLinkAndBack) {
    runInSandbox([] {
        if (!firstUplink()) {
            return quorvane::test::kSandboxSkipped;
        }
        EXPECT_EQ(runProgram({ipTool(), "route", "add", "192.168.0.0/16", "via", "10.77.0.254",
                              "dev", "phys0", "proto", "static"}),
                  0);
        const HelperDirs dirs;
        const std::string& runtimeDir = dirs.runtime;
        const std::string& stateDir = dirs.state;
        const std::string routesBefore = ipv4Routes();
        LinuxNetSystem system;
        AsioScheduler scheduler(2);
        ResolvConfDns dns("/etc/resolv.conf");
        testing::RecordingReporter reporter;
        // One object serves both sessions, so anything the first leaves in it, such as a
        // remembered gateway, would show in the second.
        UtunNetworkSetup setup(system, dns, reporter, scheduler, runtimeDir, stateDir);

        EXPECT_EQ(
            setup.open_utun_anyway(xpc::parseConnectDictionary(dictionary({"10.0.0.0/8"})).config)
                .status,
            0);
        setup.drainRouteQueue();
        EXPECT_TRUE(addUplink("phys1", "10.78.0.2/24", "10.78.0.1"));
        setup.reconcileGateway();
        setup.drainRouteQueue();
        EXPECT_TRUE(contains(ipv4Routes(), "203.0.113.10 via 10.78.0.1 dev phys1 proto 211"));
        setup.close_utun_anyway();
        EXPECT_EQ(countOurs(), 0u) << ipv4Routes();

        // A new session on the second link, then the first link takes the default route back.
        EXPECT_EQ(
            setup.open_utun_anyway(xpc::parseConnectDictionary(dictionary({"10.0.0.0/8"})).config)
                .status,
            0);
        setup.drainRouteQueue();
        EXPECT_TRUE(contains(ipv4Routes(), "172.16.0.0/12 via 10.78.0.1 dev phys1 proto 211"));
        // Deleting the link makes the kernel drop the routes through it, the tagged ones included.
        // The reconciliation below therefore has to put them back on phys0 even though the old
        // entries are already gone.
        EXPECT_EQ(runProgram({ipTool(), "link", "del", "phys1"}), 0);
        EXPECT_EQ(runProgram({ipTool(), "route", "replace", "default", "via", "10.77.0.1", "dev",
                              "phys0"}),
                  0);
        setup.reconcileGateway();
        setup.drainRouteQueue();
        const std::string back = ipv4Routes();
        EXPECT_TRUE(contains(back, "203.0.113.10 via 10.77.0.1 dev phys0 proto 211")) << back;
        EXPECT_TRUE(contains(back, "172.16.0.0/12 via 10.77.0.1 dev phys0 proto 211")) << back;
        setup.close_utun_anyway();
        EXPECT_EQ(ipv4Routes(), routesBefore);
        return failed();
    });
}

// 100,000 excluded networks: once tear-down returns (the session then sends 0) none is left,
// whether the adds had all run or were still queued (as when stop or the watchdog ends the
// process, which runs the same tear-down).
TEST(NetnsSetup, HundredThousandExcludedNetworksAreAllGoneAfterTearDown) {
    runInSandbox([] {
        if (!firstUplink()) {
            return quorvane::test::kSandboxSkipped;
        }
        const HelperDirs dirs;
        const std::string& runtimeDir = dirs.runtime;
        const std::string& stateDir = dirs.state;
        const std::string routesBefore = ipv4Routes();
        json dic = dictionary({"10.0.0.0/8"});
        // Replaces the sample list, so that every excluded network in this test is one of the
        // generated /32 routes.
        dic["exclude_routes"] = json::array();
        for (uint32_t i = 0; i < 100000; ++i) {
            dic["exclude_routes"].push_back(formatIpv4(0xC6120000u + i) + "/32");  // 198.18/15
        }
        LinuxNetSystem system;
        AsioScheduler scheduler(2);
        ResolvConfDns dns("/etc/resolv.conf");
        testing::RecordingReporter reporter;
        UtunNetworkSetup setup(system, dns, reporter, scheduler, runtimeDir, stateDir);
        for (const bool waitForAdds : {true, false}) {
            EXPECT_EQ(setup.open_utun_anyway(xpc::parseConnectDictionary(dic).config).status, 0);
            if (waitForAdds) {
                setup.drainRouteQueue();
                // At least, not exactly: the pop, relay and tunnel routes carry the same protocol
                // number.
                EXPECT_GE(countOurs(), 100000u);
                setup.close_utun_anyway();
            } else {
                setup.dealDisconnect();  // the exit path, with adds still queued
                setup.close_utun_anyway();
            }
            // Counted before the drain, because the promise is that nothing is left once tear-down
            // has returned.
            EXPECT_EQ(countOurs(), 0u) << waitForAdds;
            // Lets anything still queued run, then compares again: an add that outlived the
            // tear-down would put its route back here.
            setup.drainRouteQueue();
            EXPECT_EQ(ipv4Routes(), routesBefore) << waitForAdds;
        }
        EXPECT_EQ(readFile(stateDir + "/network-journal"), "");
        return failed();
    });
}

// The helper's routes in the main table, counted from one dump; -1 when it cannot be read.
long countTagged() {
    const auto routes = LinuxNetSystem().readRoutes();
    if (!routes) {
        // A value of its own, so that a failed dump cannot pass for a table with no routes left.
        return -1;
    }
    return std::count_if(routes->begin(), routes->end(),
                         [](const Route& route) { return route.protocol == kRouteProtocol; });
}

// Whether the main table holds the helper's /32 route to destination: one lookup of the entry that
// matches it, much quicker than a dump of the whole table.
bool holdsTagged(uint32_t destination) {
    const auto channel = rtnetlink::openKernelChannel();
    if (!channel) {
        return false;
    }
    std::vector<char> buffer(8192);
    nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
    header->nlmsg_type = RTM_GETROUTE;
    header->nlmsg_flags = NLM_F_REQUEST;
    auto* message = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(rtmsg)));
    message->rtm_family = AF_INET;
    message->rtm_dst_len = 32;
    // Asks for the table entry that matched. Without this flag the kernel describes the resolved
    // path to the one address, with a length of 32 whatever the entry was, and the length check
    // below would tell nothing.
    message->rtm_flags = RTM_F_FIB_MATCH;
    // The attribute is copied as it stands and the kernel expects network byte order, hence htonl.
    mnl_attr_put_u32(header, RTA_DST, htonl(destination));
    if (channel->send(header, header->nlmsg_len) != 0 ||
        channel->receive(buffer.data(), buffer.size()) <= 0) {
        return false;
    }
    const auto* answer = reinterpret_cast<const nlmsghdr*>(buffer.data());
    const auto* route = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(answer));
    return answer->nlmsg_type == RTM_NEWROUTE && route->rtm_protocol == kRouteProtocol &&
           route->rtm_dst_len == 32;
}

// Waits up to limit for ready; false when it never was.
bool waitFor(const std::function<bool()>& ready, std::chrono::seconds limit) {
    // The steady clock keeps the limit right when the system time is changed. ready is asked
    // before the clock is looked at, so a condition that already holds succeeds even with a limit
    // of zero.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The helper's exit status, or -1 when it is still running after limit (it is then killed).
int exitStatusWithin(pid_t pid, std::chrono::seconds limit) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has been reaped.
    // The wait ends at that first success, so status is kept and the child is not waited for
    // twice.
    if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    // Death by a signal maps to 128 plus its number, as shells do: SIGTERM, 15, gives 143. It
    // cannot be mistaken for a clean exit with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// 100,000 routes of the helper's protocol that a crashed helper left, and the real helper started
// by hand: a stop signal at any moment of its start-up lets the clean-up finish, and the helper
// then exits with 0, leaving none of them.
TEST(NetnsSetup, StopSignalDuringTheStartUpCleanUpLeavesNoneOfTheHelpersRoutes) {
    constexpr long kPlanted = 100000;
    // The sweep deletes in the table's order, lowest address first.
    constexpr uint32_t kFirst = 0xC6120000u;  // 198.18.0.0
    constexpr uint32_t kLast = kFirst + kPlanted - 1;
    const auto sweepBegun = [](const std::string&) { return !holdsTagged(kFirst); };
    const struct {
        const char* moment;
        int signal;
        std::function<bool(const std::string& runtimeDir)> reached;
        bool midSweep;  // the signal must find the sweep under way
    } cases[] = {
        {"as soon as the helper holds its lock", SIGTERM,
         [](const std::string& runtimeDir) {
             return std::filesystem::exists(runtimeDir + "/" + QUORVANE_HELPER_LOCK_NAME);
         },
         false},
        {"once the sweep has begun", SIGTERM, sweepBegun, true},
        {"once the sweep has begun, by interrupt", SIGINT, sweepBegun, true},
        {"after the start-up", SIGTERM, [](const std::string&) { return !holdsTagged(kLast); },
         false},
    };
    // Each case has a sandbox and a full set of planted routes of its own, since the helper of the
    // case before has removed its set.
    for (const auto& c : cases) {
        runInSandbox([&] {
            if (!firstUplink()) {
                return quorvane::test::kSandboxSkipped;
            }
            const HelperDirs dirs;
            std::vector<Route> planted;
            for (uint32_t i = 0; i < kPlanted; ++i) {
                planted.push_back(
                    *routeFromItem(formatIpv4(0xC6120000u + i) + "/32", "10.77.0.1", "phys0"));
            }
            const auto added = LinuxNetSystem().addRoutes(planted);
            // addRoutes gives one result per route, 0 for success. Every one must be in, as the
            // first and last serve as progress marks.
            EXPECT_EQ(std::count(added.begin(), added.end(), 0), kPlanted) << c.moment;
            const std::string routesBefore = ipv4Routes();

            // This list is the helper's whole environment; nothing is inherited from the test
            // process. envp points into these strings, so the vector must stay alive and unchanged
            // until the spawn.
            std::vector<std::string> environment{
                "QUORVANE_HELPER_SOCKET=" + dirs.runtime + "/helper.sock",
                "QUORVANE_HELPER_AUTHORIZED_CLIENT=/nonexistent",
                "QUORVANE_HELPER_AUTHORIZED_USERS=/nonexistent",
                "QUORVANE_HELPER_RUNTIME_DIR=" + dirs.runtime,
                "QUORVANE_HELPER_STATE_DIR=" + dirs.state};
            std::vector<char*> envp;
            // By reference, as pointers into a loop copy would dangle after each round.
            for (auto& entry : environment) {
                envp.push_back(entry.data());
            }
            envp.push_back(nullptr);
            char* argv[] = {const_cast<char*>(QV_HELPER), nullptr};
            pid_t pid = -1;
            EXPECT_EQ(::posix_spawn(&pid, QV_HELPER, nullptr, nullptr, argv, envp.data()), 0);
            const bool reached =
                waitFor([&] { return c.reached(dirs.runtime); }, std::chrono::seconds(60));
            // Read just before the signal: the helper goes on deleting afterwards, so a later look
            // could not tell whether the signal had found the sweep under way.
            const bool lastThere = holdsTagged(kLast);
            ::kill(pid, c.signal);
            EXPECT_TRUE(reached) << c.moment;
            if (c.midSweep) {
                EXPECT_TRUE(lastThere) << c.moment << ": the sweep had ended";
            }
            EXPECT_EQ(exitStatusWithin(pid, std::chrono::seconds(60)), 0) << c.moment;
            // Checked twice, by protocol field in a netlink dump and then by the ip tool's text. A
            // dump that fails gives -1 and fails the test too.
            EXPECT_EQ(countTagged(), 0) << c.moment;
            EXPECT_FALSE(contains(ipv4Routes(), "proto 211")) << c.moment;
            return failed();
        });
    }
}

}  // namespace
}  // namespace quorvane::helper::net
