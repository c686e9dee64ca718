// The set-up against the real kernel, inside network namespaces the tests make.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/asio_scheduler.h"
#include "fakes.h"
#include "helper/net/linux_net_system.h"
#include "helper/net/resolv_conf_dns.h"
#include "helper/net/route.h"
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
    char path[] = "/tmp/quorvane-run-XXXXXX";
    return ::mkdtemp(path) != nullptr ? path : "";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void runInSandbox(const std::function<int()>& body) {
    const auto result = quorvane::test::runInNetns(body, kResolvConf);
    if (result.skipped) {
        GTEST_SKIP() << "needs root and network namespaces: " << result.reason;
    }
    EXPECT_EQ(result.exitCode, 0) << result.reason;
}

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
    const HelperDirs dirs;
    const std::string& runtimeDir = dirs.runtime;
    const std::string& stateDir = dirs.state;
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
        setup.drainRouteQueue();
        EXPECT_EQ(setup.utun_num(), 9);

        const std::string up = ipv4Routes();
        EXPECT_TRUE(contains(up, "203.0.113.10 via 10.77.0.1 dev phys0 proto 211")) << up;
        EXPECT_TRUE(contains(up, "198.51.100.7 via 10.77.0.1 dev phys0 proto 211")) << up;
        EXPECT_TRUE(contains(up, "172.16.0.0/12 via 10.77.0.1 dev phys0 proto 211")) << up;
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
        EXPECT_TRUE(std::filesystem::exists(runtimeDir + "/YELTO-utun9"));

        std::string routesExpected = routesBefore;
        if (gatewayChange) {
            EXPECT_TRUE(addUplink("phys1", "10.78.0.2/24", "10.78.0.1"));
            EXPECT_EQ(setup.currentPhysicalRoute().gateway, "10.78.0.1");
            setup.reconcileGateway();
            setup.drainRouteQueue();
            const std::string moved = ipv4Routes();
            EXPECT_TRUE(contains(moved, "203.0.113.10 via 10.78.0.1 dev phys1 proto 211")) << moved;
            EXPECT_TRUE(contains(moved, "172.16.0.0/12 via 10.78.0.1 dev phys1 proto 211"))
                << moved;
            EXPECT_FALSE(contains(moved, "via 10.77.0.1 dev phys0 proto 211")) << moved;
        }
        setup.close_utun_anyway();
        if (gatewayChange) {
            // Our routes are gone although they name the old gateway; undo the change itself.
            EXPECT_FALSE(contains(ipv4Routes(), "proto 211")) << ipv4Routes();
            runProgram(
                {ipTool(), "route", "replace", "default", "via", "10.77.0.1", "dev", "phys0"});
            runProgram({ipTool(), "link", "del", "phys1"});
        }
        EXPECT_EQ(setup.utun_fd(), -1);
        EXPECT_EQ(setup.utun_num(), 0);
    }
    EXPECT_EQ(ipv4Routes(), routesBefore);
    EXPECT_EQ(readFile("/etc/resolv.conf"), resolvBefore);
    EXPECT_NE(runProgram({ipTool(), "link", "show", "utun9"}), 0);
    EXPECT_TRUE(std::filesystem::is_empty(runtimeDir));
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
            EXPECT_EQ(setup.utun_num(), 11);
            EXPECT_TRUE(std::filesystem::exists(runtimeDir + "/YELTO-utun11"));
            EXPECT_TRUE(setup.model().findUtun("utun11"));
            setup.close_utun_anyway();
            EXPECT_FALSE(setup.model().findUtun("utun11"));
        }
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
        const std::string dicPath = stateDir + ".json";
        auto dic = dictionary({"0.0.0.0/0"});
        std::ofstream(dicPath) << dic.dump();

        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::setenv("QUORVANE_HELPER_RUNTIME_DIR", runtimeDir.c_str(), 1);
            ::setenv("QUORVANE_HELPER_STATE_DIR", stateDir.c_str(), 1);
            ::execl(QV_CRASH_HELPER, QV_CRASH_HELPER, dicPath.c_str(), nullptr);
            _exit(127);
        }
        ::close(out[1]);
        char ready[6] = {};
        EXPECT_EQ(::read(out[0], ready, 5), 5);
        EXPECT_STREQ(ready, "ready");
        EXPECT_TRUE(contains(ipv4Routes(), "proto 211"));
        EXPECT_NE(readFile("/etc/resolv.conf"), resolvBefore);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(out[0]);
        EXPECT_TRUE(contains(ipv4Routes(), "203.0.113.10 via 10.77.0.1 dev phys0 proto 211"));
        EXPECT_TRUE(std::filesystem::exists(runtimeDir + "/YELTO-utun9"));
        std::filesystem::remove_all(runtimeDir);  // what a reboot does to /run

        LinuxNetSystem system;
        AsioScheduler scheduler(2);
        ResolvConfDns dns("/etc/resolv.conf");
        testing::RecordingReporter reporter;
        UtunNetworkSetup next(system, dns, reporter, scheduler, runtimeDir, stateDir);
        next.cleanUpLeftovers();
        EXPECT_EQ(ipv4Routes(), routesBefore);
        EXPECT_EQ(readFile("/etc/resolv.conf"), resolvBefore);
        EXPECT_EQ(readFile(stateDir + "/network-journal"), "");
        std::filesystem::remove(dicPath);
        return failed();
    });
}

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
                EXPECT_GE(countOurs(), 100000u);
                setup.close_utun_anyway();
            } else {
                setup.dealDisconnect();  // the exit path, with adds still queued
                setup.close_utun_anyway();
            }
            EXPECT_EQ(countOurs(), 0u) << waitForAdds;
            setup.drainRouteQueue();
            EXPECT_EQ(ipv4Routes(), routesBefore) << waitForAdds;
        }
        EXPECT_EQ(readFile(stateDir + "/network-journal"), "");
        return failed();
    });
}

}  // namespace
}  // namespace quorvane::helper::net
