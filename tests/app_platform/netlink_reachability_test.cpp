// Reachability from rtnetlink, in a network namespace of the test's own.
#include <gtest/gtest.h>

#include "netlink_reachability_monitor.h"
#include "netns_sandbox.h"

namespace quorvane::app {
namespace {

TEST(NetlinkReachability, DefaultRouteThroughAnUpLinkThatIsNotTheTunnel) {
    const auto result = test::runInNetns(
        [] {
            using R = NetworkReachability;
            EXPECT_EQ(NetlinkReachabilityMonitor::currentReachability(), R::NotReachable);
            // A default route through the tunnel alone is no network.
            if (!test::addUplink("utun9", "10.9.0.2/24", "10.9.0.1"))
                return 77;
            EXPECT_EQ(NetlinkReachabilityMonitor::currentReachability(), R::NotReachable);
            test::runProgram({test::ipTool(), "route", "del", "default"});
            if (!test::addUplink("uplink0", "192.0.2.2/24", "192.0.2.1"))
                return 77;
            EXPECT_EQ(NetlinkReachabilityMonitor::currentReachability(), R::ReachableViaWiFi);
            test::runProgram({test::ipTool(), "link", "set", "uplink0", "down"});
            EXPECT_EQ(NetlinkReachabilityMonitor::currentReachability(), R::NotReachable);
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        "nameserver 192.0.2.53\n");
    if (result.skipped || result.exitCode == 77)
        GTEST_SKIP() << "no network namespace here: " << result.reason;
    EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace quorvane::app
