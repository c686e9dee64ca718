/*
 * Drives UtunNetworkSetup through whole sessions against an in-memory route table and checks which
 * routes, DNS changes, service records and log texts are left. A test builds the set-up on the
 * fixture's fakes, feeds it a parsed connect dictionary, and then lets the manual scheduler run
 * the queued route work, so the test decides whether a gateway move or a tear-down comes before or
 * after that work. Routes are told apart by their protocol number: the set-up's own carry
 * kRouteProtocol, someone else's carry 4 here. Two tests put in a fake system of their own that
 * refuses chosen deletes or adds. Directories are real ones under the system's temporary
 * directory.
 */
#include "helper/net/utun_network_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/manual_scheduler.h"
#include "fakes.h"
#include "helper/net/route_protocol.h"
#include "helper/net/validation.h"

namespace quorvane::helper::net {
namespace {

using nlohmann::json;
using testing::FakeDns;
using testing::FakeNetSystem;
using testing::RecordingReporter;

// The parse result is dereferenced unchecked, so the arguments must form a valid route. The
// protocol is set afterwards because it is what separates the set-up's routes (kRouteProtocol)
// from foreign ones (4).
Route route(const char* cidr, const char* gateway, const char* interface, uint8_t protocol) {
    auto made = routeFromItem(cidr, gateway, interface);
    made->protocol = protocol;
    return *made;
}

// A braced list of strings given as routes becomes a JSON array, even with two strings, because
// nlohmann::json makes an object only from a list of key and value pairs. The pop entry "NODE"
// holds no address and "zz" is an unusual key, so both kinds of entry pass through every test that
// uses this dictionary unchanged.
json dictionary(json routes) {
    return json{{"dhcp", {{"ip", "10.8.0.2"}, {"cidr", "10.8.0.1/30"}}},
                {"dns", ""},
                {"pop", {{"CTN", "203.0.113.10"}, {"NODE", "x"}, {"zz", "203.0.113.20"}}},
                {"relay", {{"cmn", "198.51.100.7"}}},
                {"routes", std::move(routes)},
                {"exclude_routes", {"172.16.0.0/12"}}};
}

// The set-up is built on the fakes, so it is declared after them and would be destroyed before
// them even without TearDown. Tests that loop over cases share these members and must reset what
// they count.
class SetupTest : public ::testing::Test {
 protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directories. The state directory is a sibling, not a child, so a test may delete or
        // rename the runtime directory without touching the state.
        runtimeDir =
            std::filesystem::temp_directory_path() / ("qv-net-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(runtimeDir);
        stateDir = runtimeDir.string() + "-state";
        // Tests rely on these positions: index 0 is the physical default route, which they
        // overwrite to move the gateway, and resize(2) on the table goes back to this starting
        // point.
        system.table.push_back(route("0.0.0.0/0", "192.168.1.1", "eth0", 4));
        system.table.push_back(route("172.16.0.0/12", "192.168.1.254", "eth0", 4));  // not ours
    }
    void TearDown() override {
        // The set-up goes before the directories it works in are deleted.
        setup.reset();
        std::filesystem::remove_all(runtimeDir);
        std::filesystem::remove_all(stateDir);
    }

    // Must be called before open(). A second call constructs the new set-up while the old one
    // still exists and then destroys the old one, so references from an earlier call dangle
    // afterwards.
    UtunNetworkSetup& make() {
        setup = std::make_unique<UtunNetworkSetup>(system, dns, reporter, scheduler,
                                                   runtimeDir.string(), stateDir);
        return *setup;
    }
    // Opens as the session does: after a failure its disconnect closes the interface.
    int64_t open(const json& dic) {
        // Only the parsed config is used; what the parser left out is dropped here, and a test
        // that cares about it calls the parser itself. Device and gateway are overwritten on
        // failure too, so a test can check that a failed open hands out no device.
        const auto opened = setup->open_utun_anyway(xpc::parseConnectDictionary(dic).config);
        if (opened.status != 0) {
            ++disconnects;
            setup->close_utun_anyway();
        }
        readerDevice = opened.device;
        gateway = opened.gateway;
        return opened.status;
    }
    // Picks routes by protocol alone, so it also finds tagged routes that this set-up did not add,
    // such as those a dead helper left.
    std::vector<Route> ours() {
        std::vector<Route> result;
        for (const auto& r : system.routes()) {
            if (r.protocol == kRouteProtocol) {
                result.push_back(r);
            }
        }
        return result;
    }
    // Looks for the route with the set-up's own protocol. A foreign route with the same
    // destination and interface does not count, so false means "not ours", not "not there".
    bool has(const char* cidr, const char* gateway, const char* interface) {
        const auto wanted = route(cidr, gateway, interface, kRouteProtocol);
        const auto all = system.routes();
        return std::find(all.begin(), all.end(), wanted) != all.end();
    }

    std::filesystem::path runtimeDir;
    std::string stateDir;
    FakeNetSystem system;
    FakeDns dns;
    RecordingReporter reporter;
    ManualScheduler scheduler;
    std::unique_ptr<UtunNetworkSetup> setup;
    std::shared_ptr<UtunDevice> readerDevice;
    std::optional<std::string> gateway;
    // Counts only the closes that open() makes after a failure, not the ones a test calls
    // directly.
    int disconnects = 0;
};

// With 9 and 10 taken the session lands on unit 11; with 11 taken as well, open ends with -3
// instead of trying 12.
TEST_F(SetupTest, TakenUnitsMoveOnAndAllTakenGivesMinusThree) {
    system.takenUnits = {9, 10};
    auto& first = make();
    EXPECT_EQ(open(dictionary({"10.0.0.0/8"})), 0);
    EXPECT_EQ(first.utun_num(), 11);
    EXPECT_GE(first.utun_fd(), 1);
    EXPECT_TRUE(std::filesystem::exists(runtimeDir / "YELTO-utun11"));
    ASSERT_TRUE(readerDevice);
    EXPECT_EQ(readerDevice->name(), "utun11");
    first.close_utun_anyway();
    // The test shares ownership of the device, so it outlives the close and can still be asked
    // whether closing was requested.
    EXPECT_TRUE(readerDevice->closeRequested());
    EXPECT_EQ(first.utun_fd(), -1);
    EXPECT_EQ(first.utun_num(), 0);

    system.takenUnits = {9, 10, 11};
    // Back to the two starting routes, so that the check at the end speaks of the second attempt
    // alone.
    system.table.resize(2);
    auto& second = make();
    EXPECT_EQ(open(dictionary({"10.0.0.0/8"})), -3);
    EXPECT_FALSE(readerDevice);
    EXPECT_EQ(reporter.statuses, (std::vector<int64_t>{-3}));
    EXPECT_EQ(disconnects, 1);
    EXPECT_LT(second.utun_fd(), 0);
    EXPECT_EQ(second.utun_num(), 0);
    // Route work still queued by either attempt would reach the table now; none may.
    scheduler.runDue();
    EXPECT_TRUE(ours().empty());
}

TEST_F(SetupTest, WholeTrafficRoutesHalvesServersDnsAndExclusions) {
    make();
    ASSERT_EQ(open(dictionary({"0.0.0.0/0", "10.0.0.0/8"})), 0);
    scheduler.runDue();
    EXPECT_TRUE(has("0.0.0.0/1", "", "utun9"));
    EXPECT_TRUE(has("128.0.0.0/1", "", "utun9"));
    EXPECT_FALSE(has("10.0.0.0/8", "", "utun9"));  // whole traffic adds none of "routes"
    // Every server and relay, whatever its provider key; never "NODE".
    for (const char* server : {"203.0.113.10/32", "203.0.113.20/32", "198.51.100.7/32"}) {
        EXPECT_TRUE(has(server, "192.168.1.1", "eth0")) << server;
    }
    EXPECT_TRUE(has("192.168.1.53/32", "192.168.1.1", "eth0"));  // physical DNS, "dns" empty
    // Someone else's route to the excluded network stays; the refusal is logged, the session
    // goes on.
    EXPECT_FALSE(has("172.16.0.0/12", "192.168.1.1", "eth0"));
    // Only the beginning of the text is compared, so whatever the log adds after it does not
    // matter. The count of 1 also rules out a second try.
    EXPECT_EQ(reporter.countStartingWith(
                  "exclude_routes not added: 172.16.0.0/12 via 192.168.1.1 dev eth0: File exists"),
              1);
    EXPECT_TRUE(reporter.statuses.empty());
    EXPECT_EQ(dns.applied, (std::vector<std::string>{"192.168.1.53"}));
    EXPECT_EQ(gateway, "192.168.1.1");
    EXPECT_EQ(system.configured, (std::vector<std::string>{"utun9"}));
    EXPECT_EQ(reporter.countStartingWith(
                  "if===执行:ip address add 10.8.0.2 peer 10.8.0.1/30 dev utun9; ip link set "
                  "utun9 mtu 1320 up, 返回="),
              1);

    // A second open changes nothing.
    const auto before = system.routes();
    ASSERT_EQ(open(dictionary({"0.0.0.0/0"})), 0);
    scheduler.runDue();
    EXPECT_EQ(system.routes(), before);
}

TEST_F(SetupTest, TeardownRemovesExactlyWhatWasAddedAfterGatewayChange) {
    const auto original = system.routes();
    auto& setup = make();
    ASSERT_EQ(open(dictionary({"10.0.0.0/8", "100.64.0.0/10"})), 0);
    scheduler.runDue();
    EXPECT_TRUE(has("10.0.0.0/8", "", "utun9"));
    EXPECT_TRUE(has("100.64.0.0/10", "", "utun9"));
    EXPECT_FALSE(has("0.0.0.0/1", "", "utun9"));
    EXPECT_FALSE(has("192.168.1.53/32", "192.168.1.1", "eth0"));  // split mode: no DNS routes

    // The physical gateway moves before tear-down.
    system.table[0] = route("0.0.0.0/0", "192.168.7.1", "eth0", 4);
    // The expected table is the starting one with just the default route replaced. Vectors are
    // compared in order, so the foreign routes must also keep their places.
    auto changed = original;
    changed[0] = system.table[0];
    setup.close_utun_anyway();
    EXPECT_EQ(system.routes(), changed);
    EXPECT_EQ(dns.reverts, 1);
    EXPECT_FALSE(std::filesystem::exists(runtimeDir / "YELTO-utun9"));
    EXPECT_EQ(reporter.countStartingWith("key====CTN, value ==203.0.113.10"), 1);
    EXPECT_EQ(reporter.countStartingWith("结束  移除 exclude_routes"), 1);
}

TEST_F(SetupTest, SplitModeWaitsWhileDefaultRouteSitsOnTunnel) {
    system.table.push_back(route("0.0.0.0/0", "", "utun9", 4));  // someone else's
    auto& setup = make();
    ASSERT_EQ(open(dictionary({"10.0.0.0/8"})), 0);
    // The foreign default route on utun9 never goes away, so every wait is used up: 10 waits of 2
    // seconds make the 20 seconds. The fake only counts them, and the open still succeeds.
    EXPECT_EQ(system.sleeps, 10);
    EXPECT_EQ(system.sleptSeconds, 20);
    EXPECT_EQ(reporter.countStartingWith("没有 0.0.0.0 的处理失败了. 延迟2秒重试"), 10);
    EXPECT_EQ(reporter.countStartingWith("没有 0.0.0.0, 重试--=10 处理路由==执行:"), 1);
    setup.close_utun_anyway();
    // This asks for a route with the set-up's own protocol; the search below asks for the same
    // route with protocol 4.
    EXPECT_TRUE(has("0.0.0.0/0", "", "utun9") == false);
    // The foreign default route on utun9 carries protocol 4 and stays.
    const auto all = system.routes();
    EXPECT_NE(std::find(all.begin(), all.end(), route("0.0.0.0/0", "", "utun9", 4)), all.end());
}

// The counterpart of the test above: without a default route on the tunnel, not a single wait
// happens.
TEST_F(SetupTest, SplitModeWithDefaultOnGatewayDoesNotRetry) {
    make();
    ASSERT_EQ(open(dictionary({"10.0.0.0/8"})), 0);
    EXPECT_EQ(system.sleeps, 0);
    EXPECT_EQ(reporter.countStartingWith("没有 0.0.0.0, 需要 处理路由==执行:"), 1);
}

TEST_F(SetupTest, InvalidDictionaryValuesNeverReachTheSystem) {
    json dic = dictionary({"10.0.0.0/33", "1.2.3.4;id/8", "10.0.0.0/8"});
    dic["exclude_routes"] = {"256.1.1.1/32", "01.2.3.4/32", "1.2.3.4\nx"};
    dic["dns"] = "1.2.3.4;id,9.9.9.9";
    dic["pop"] = {{"CTN", "1.2.3.4;id"}, {"CUN", "01.2.3.4"}};
    dic["relay"] = json::object();
    const auto parsed = xpc::parseConnectDictionary(dic);
    EXPECT_GE(parsed.leftOut.size(), 8u);
    auto& setup = make();
    ASSERT_EQ(setup.open_utun_anyway(parsed.config).status, 0);
    scheduler.runDue();
    EXPECT_EQ(dns.applied, (std::vector<std::string>{"9.9.9.9"}));
    const auto routes = ours();
    // The one valid network is all that remains: no server, relay or exclusion survived the
    // parsing, and the DNS server gets no route in split mode.
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0], route("10.0.0.0/8", "", "utun9", kRouteProtocol));
    setup.close_utun_anyway();
    EXPECT_TRUE(ours().empty());
}

TEST_F(SetupTest, DisconnectBeforeConnectAndLeftoverCleanUp) {
    auto& setup = make();
    setup.dealDisconnect();  // empty dictionary: nothing to remove, nothing fails
    EXPECT_EQ(reporter.countStartingWith("移除 pop===, 结果=="), 1);

    // What a helper that died left: a tagged route, a service record.
    system.table.push_back(route("203.0.113.10/32", "192.168.1.1", "eth0", kRouteProtocol));
    std::ofstream(runtimeDir / "YELTO-utun10") << "{}";
    const auto foreign = system.table[1];
    setup.cleanUpLeftovers();
    EXPECT_TRUE(ours().empty());
    EXPECT_FALSE(std::filesystem::exists(runtimeDir / "YELTO-utun10"));
    EXPECT_EQ(system.table.size(), 2u);
    EXPECT_EQ(system.table[1], foreign);
}

// A tunnel route or an interface that cannot be set up ends the attempt: -4, disconnect, the
// kernel's answer in the log, and nothing of the attempt left; DNS is never redirected.
TEST_F(SetupTest, FailedTunnelRouteOrInterfaceEndsTheAttemptWithNothingLeft) {
    // In the first two cases the present route has the destination of a tunnel route but goes
    // through the gateway, hence "File exists". In the third it collides with nothing; there the
    // line break in the ip is what fails.
    const struct {
        const char* what;
        json routes;
        Route present;  // someone else's, in the way
        const char* ip;
        const char* logged;
    } cases[] = {
        {"whole-traffic half through the gateway",
         {"0.0.0.0/0"},
         route("0.0.0.0/1", "192.168.1.1", "eth0", 4),
         "10.8.0.2",
         "配置失败, 断开: dealConnetRoute: 0.0.0.0/1 dev utun9: File exists"},
        {"listed network through the gateway",
         {"10.0.0.0/8"},
         route("10.0.0.0/8", "192.168.1.1", "eth0", 4),
         "10.8.0.2",
         "配置失败, 断开: routes: 10.0.0.0/8 dev utun9: File exists"},
        {"invalid dhcp ip",
         {"0.0.0.0/0"},
         route("198.18.0.0/15", "192.168.1.1", "eth0", 4),
         "10.8.0.2\nx",
         "配置失败, 断开: utun9 not configured: invalid dhcp ip"},
    };
    for (const auto& c : cases) {
        system.table.resize(2);
        system.table.push_back(c.present);
        // Taken with the obstructing route already in the table, so that route has to survive the
        // failed attempt as well.
        const auto before = system.routes();
        reporter.statuses.clear();
        disconnects = 0;
        json dic = dictionary(c.routes);
        dic["dns"] = "10.8.0.53";
        dic["dhcp"]["ip"] = c.ip;
        auto& setup = make();
        EXPECT_EQ(open(dic), -4) << c.what;
        EXPECT_FALSE(readerDevice) << c.what;
        scheduler.runDue();
        EXPECT_EQ(reporter.statuses, (std::vector<int64_t>{-4})) << c.what;
        EXPECT_EQ(disconnects, 1) << c.what;
        // The logs are not cleared between cases; the count stays 1 because each case expects a
        // different text.
        EXPECT_EQ(reporter.countStartingWith(c.logged), 1) << c.what;
        EXPECT_TRUE(dns.applied.empty()) << c.what;
        EXPECT_EQ(system.routes(), before) << c.what;
        EXPECT_FALSE(std::filesystem::exists(runtimeDir / "YELTO-utun9")) << c.what;
        EXPECT_EQ(setup.utun_num(), 0) << c.what;
    }
}

// A route that is already there exactly as wanted counts as added, and stays at tear-down.
TEST_F(SetupTest, IdenticalRouteAlreadyThereIsKeptAtTearDown) {
    system.table.push_back(route("10.0.0.0/8", "", "utun9", 4));
    const auto before = system.routes();
    auto& setup = make();
    ASSERT_EQ(open(dictionary({"10.0.0.0/8", "100.64.0.0/10"})), 0);
    // The scheduler has not run, so tunnel routes are added within the open itself and not from
    // the queue. The route already there has protocol 4, yet it counts as the wanted one.
    EXPECT_TRUE(has("100.64.0.0/10", "", "utun9"));
    setup.close_utun_anyway();
    EXPECT_EQ(system.routes(), before);
}

// A tear-down while excluded networks are still queued: nothing is added once it has begun.
TEST_F(SetupTest, TearDownCancelsQueuedAddsAndLeavesNothing) {
    json dic = dictionary({"10.0.0.0/8"});
    dic["exclude_routes"] = json::array();
    for (int i = 0; i < 6000; ++i) {
        dic["exclude_routes"].push_back("198.18." + std::to_string(i / 256) + "." +
                                        std::to_string(i % 256) + "/32");
    }
    const auto before = system.routes();
    auto& setup = make();
    ASSERT_EQ(open(dic), 0);
    setup.dealDisconnect();
    // Had the tear-down left any adds in the queue, they would show up in the table now.
    scheduler.runDue();
    EXPECT_EQ(system.routes(), before);
}

// Replaces the dictionary's own exclusion with count distinct /32 networks, none of which collides
// with a starting route. The scheme holds up to 65536 of them, beyond which the third octet would
// pass 255.
json withExclusions(int count) {
    json dic = dictionary({"10.0.0.0/8"});
    dic["exclude_routes"] = json::array();
    for (int i = 0; i < count; ++i) {
        dic["exclude_routes"].push_back("198.18." + std::to_string(i / 256) + "." +
                                        std::to_string(i % 256) + "/32");
    }
    return dic;
}

// The gateway moves twice while the excluded networks are still queued: the moves wait behind
// the adds, the newer one takes over from the older, and every route ends on the last gateway.
// Nothing is queued for a move before a set-up has finished.
TEST_F(SetupTest, MovesRunBehindTheQueuedAddsAndTheNewestTakesOver) {
    auto& setup = make();
    setup.reconcileGateway();
    EXPECT_EQ(scheduler.pending(), 0u);
    ASSERT_EQ(open(withExclusions(3000)), 0);
    const size_t viaGateway = ours().size() - 1;  // all but the interface route 10.0.0.0/8
    // Both moves are asked for before anything queued has run, so the older one is already
    // outdated when its turn comes and must not even log.
    for (const char* gateway : {"192.168.7.1", "192.168.9.1"}) {
        system.table[0] = route("0.0.0.0/0", gateway, "eth0", 4);
        setup.reconcileGateway();
    }
    scheduler.runDue();
    size_t moved = 0;
    for (const auto& r : ours()) {
        EXPECT_TRUE(r.gateway == 0 || formatIpv4(r.gateway) == "192.168.9.1") << describeRoute(r);
        moved += r.gateway != 0 ? 1 : 0;
    }
    EXPECT_EQ(moved, viaGateway + 3000);
    EXPECT_EQ(reporter.countStartingWith("routes moved to 192.168.9.1 dev eth0: "), 1);
    EXPECT_EQ(reporter.countStartingWith("routes moved to 192.168.7.1"), 0);
    setup.close_utun_anyway();
    EXPECT_TRUE(ours().empty());
}

// In a move, a route the kernel does not delete stays where it is and is reported as not undone,
// one it does not add as not added; each text names its own routes.
TEST_F(SetupTest, AMoveReportsRoutesNotUndoneApartFromRoutesNotAdded) {
    // Refuses by destination address and passes the rest to the ordinary fake. The errors are
    // negative errno values, as the set-up expects from the real system.
    struct System final : FakeNetSystem {
        std::string refuseDelete;
        std::string refuseAdd;
        int deleteRoute(const Route& r) override {
            return formatIpv4(r.destination) == refuseDelete ? -EBUSY
                                                             : FakeNetSystem::deleteRoute(r);
        }
        int addRoute(const Route& r) override {
            return formatIpv4(r.destination) == refuseAdd ? -ENETUNREACH
                                                          : FakeNetSystem::addRoute(r);
        }
    };
    System faulty;
    faulty.table = system.table;
    // The local name hides the member from its own initialiser onwards, so the member has to be
    // written with this->.
    auto& setup = *(this->setup = std::make_unique<UtunNetworkSetup>(
                        faulty, dns, reporter, scheduler, runtimeDir.string(), stateDir));
    ASSERT_EQ(setup.open_utun_anyway(xpc::parseConnectDictionary(dictionary({"10.0.0.0/8"})).config)
                  .status,
              0);
    scheduler.runDue();
    faulty.table[0] = route("0.0.0.0/0", "192.168.7.1", "eth0", 4);
    // Set only after the session is fully up, so the refusals strike the move and not the set-up.
    // The first address keeps its old route; the second loses the old one and gets no new one.
    faulty.refuseDelete = "203.0.113.10";
    faulty.refuseAdd = "198.51.100.7";
    setup.reconcileGateway();
    scheduler.runDue();

    std::vector<std::string> lines;
    for (const auto& text : reporter.texts()) {
        if (text.rfind("routes moved to 192.168.7.1 dev eth0: ", 0) == 0) {
            lines.push_back(text);
        }
    }
    ASSERT_EQ(lines.size(), 1u);
    const auto& line = lines[0];
    const auto notUndone = line.find(", not undone: ");
    const auto notAdded = line.find(", not added: ");
    ASSERT_NE(notUndone, std::string::npos) << line;
    ASSERT_NE(notAdded, std::string::npos) << line;
    // The order matters for the cut below: were "not added" first, the unsigned difference would
    // wrap and the first text would run to the end of the line.
    ASSERT_LT(notUndone, notAdded) << line;
    const std::string undoneText = line.substr(notUndone, notAdded - notUndone);
    const std::string addedText = line.substr(notAdded);
    EXPECT_NE(undoneText.find("203.0.113.10"), std::string::npos) << line;
    EXPECT_EQ(undoneText.find("198.51.100.7"), std::string::npos) << line;
    EXPECT_NE(addedText.find("198.51.100.7"), std::string::npos) << line;
    EXPECT_EQ(addedText.find("203.0.113.10"), std::string::npos) << line;
    EXPECT_TRUE(std::any_of(faulty.table.begin(), faulty.table.end(), [](const Route& r) {
        return formatIpv4(r.destination) == "203.0.113.10" &&
               formatIpv4(r.gateway) == "192.168.1.1";
    }));

    // With the refusal lifted, the close must also remove the route that stayed on the old
    // gateway, so the failed move must not have made the set-up forget it.
    faulty.refuseDelete.clear();
    setup.close_utun_anyway();
    for (const auto& r : faulty.routes()) {
        EXPECT_NE(r.protocol, kRouteProtocol) << describeRoute(r);
    }
    // Dropped here because faulty is local and ends before TearDown runs.
    this->setup.reset();
}

// A move never acts for a session after its tear-down has begun: not one queued before it, and
// not one asked for while it runs (here while it undoes, with one route that the kernel keeps the
// first time, so that the journal is not empty afterwards).
TEST_F(SetupTest, AMoveQueuedBeforeOrAskedForDuringTearDownReAddsNothing) {
    struct System final : FakeNetSystem {
        std::function<void()> duringDelete;
        bool keepOnce = false;
        // Calls the hook before deleting, so a move can be asked for in the middle of the
        // tear-down. The kept route is deleted by the base and then put back with -EBUSY as its
        // answer; clearing keepOnce ends the loop and lets a later delete succeed.
        std::vector<int> deleteRoutes(const std::vector<Route>& routes) override {
            if (duringDelete) {
                duringDelete();
            }
            auto answers = FakeNetSystem::deleteRoutes(routes);
            for (size_t i = 0; i < routes.size() && keepOnce; ++i) {
                if (formatIpv4(routes[i].destination) == "203.0.113.10") {
                    std::lock_guard lock(mutex);
                    table.push_back(routes[i]);
                    answers[i] = -EBUSY;
                    keepOnce = false;
                }
            }
            return answers;
        }
    };
    for (const bool duringTearDown : {false, true}) {
        SCOPED_TRACE(duringTearDown ? "asked for during the tear-down" : "queued before it");
        System faulty;
        faulty.table = system.table;
        auto& setup = *(this->setup = std::make_unique<UtunNetworkSetup>(
                            faulty, dns, reporter, scheduler, runtimeDir.string(), stateDir));
        ASSERT_EQ(
            setup.open_utun_anyway(xpc::parseConnectDictionary(withExclusions(3000)).config).status,
            0);
        faulty.table[0] = route("0.0.0.0/0", "192.168.7.1", "eth0", 4);
        // During the tear-down: the queue is emptied first, so the only move is the one the hook
        // asks for. Before it: the move waits behind 3000 queued adds when the close begins.
        if (duringTearDown) {
            scheduler.runDue();
            faulty.keepOnce = true;
            faulty.duringDelete = [&] { setup.reconcileGateway(); };
        } else {
            setup.reconcileGateway();
        }
        setup.close_utun_anyway();
        // The hook is taken out first, so that the run below shows only what the tear-down left
        // queued and asks for no further move.
        faulty.duringDelete = nullptr;
        scheduler.runDue();
        for (const auto& r : faulty.routes()) {
            // The new gateway came after the open, so one of our routes through it can only come
            // from a move. A route kept on the old gateway is allowed.
            EXPECT_FALSE(r.protocol == kRouteProtocol && formatIpv4(r.gateway) == "192.168.7.1")
                << describeRoute(r);
        }
        // The reporter is shared by both cases, so this also covers the earlier one.
        EXPECT_EQ(reporter.countStartingWith("routes moved"), 0);
        this->setup.reset();
    }
}

// Whatever was planted where the service record goes is neither followed nor removed, by the
// session or by the start-up clean-up; the session goes on without its record.
TEST_F(SetupTest, PlantedServiceRecordIsLeftAlone) {
    const auto outside = runtimeDir.string() + "-outside";
    const auto record = runtimeDir / "YELTO-utun9";
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"link to another file", [&] { std::filesystem::create_symlink(outside, record); }},
        {"directory", [&] { std::filesystem::create_directory(record); }},
        {"runtime directory writable by others",
         [&] { std::filesystem::permissions(runtimeDir, std::filesystem::perms::all); }},
    };
    for (const auto& c : cases) {
        // A new directory for each case removes the previous plant and its permissions. The
        // outside file lies beside the directory, so it is not deleted along with it.
        std::filesystem::remove_all(runtimeDir);
        std::filesystem::create_directory(runtimeDir);
        std::ofstream(outside) << "secret\n";
        c.plant();
        // The type is read without following a link. In the third case nothing is planted at the
        // name, so the comparison below demands that no record appears there.
        const auto planted = std::filesystem::symlink_status(record).type();
        reporter.logs.clear();
        auto& setup = make();
        ASSERT_EQ(open(dictionary({"10.0.0.0/8"})), 0) << c.what;
        EXPECT_EQ(reporter.countStartingWith("service record not written: "), 1) << c.what;
        setup.close_utun_anyway();
        setup.cleanUpLeftovers();
        EXPECT_EQ(std::filesystem::symlink_status(record).type(), planted) << c.what;
        std::ifstream in(outside);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "secret\n") << c.what;
        EXPECT_TRUE(ours().empty()) << c.what;
    }
    std::filesystem::remove(outside);
}

// The runtime directory moved away from its name while the session runs (renamed, or renamed and
// a link put at its name): the disconnect removes nothing there, never through the link, and
// says that the record stays.
TEST_F(SetupTest, ServiceRecordWhoseDirectoryMovedAwayIsNamedAtTheDisconnect) {
    const auto moved = std::filesystem::path(runtimeDir.string() + "-moved");
    const struct {
        const char* what;
        bool linked;  // a link to the moved directory at its name
    } cases[] = {{"renamed", false}, {"renamed, a link at its name", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reporter.logs.clear();
        auto& setup = make();
        ASSERT_EQ(open(dictionary({"10.0.0.0/8"})), 0);
        ASSERT_TRUE(std::filesystem::is_regular_file(runtimeDir / "YELTO-utun9"));
        std::filesystem::rename(runtimeDir, moved);
        if (c.linked) {
            std::filesystem::create_directory_symlink(moved, runtimeDir);
        }
        setup.close_utun_anyway();
        EXPECT_EQ(reporter.countStartingWith("service record not removed: " + runtimeDir.string()),
                  1);
        EXPECT_TRUE(std::filesystem::is_regular_file(moved / "YELTO-utun9"));
        // Takes away the link but not the directory it leads to; in the case without a link there
        // is nothing to remove. The name must be free before the directory is renamed back.
        std::filesystem::remove(runtimeDir);
        std::filesystem::rename(moved, runtimeDir);
        // Back at its name, the record is the next start's to remove.
        setup.cleanUpLeftovers();
        EXPECT_FALSE(std::filesystem::exists(runtimeDir / "YELTO-utun9"));
    }
}

}  // namespace
}  // namespace quorvane::helper::net
