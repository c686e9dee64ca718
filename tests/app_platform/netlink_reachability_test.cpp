// Reachability from rtnetlink, in a network namespace of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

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

// An ip batch file of `verb` for count host routes of 100.64.0.0/10 through the uplink.
std::string writeHostRoutes(const std::string& verb, int count) {
    const std::string path =
        "/tmp/reachability-" + verb + "-" + std::to_string(getpid()) + ".batch";
    std::ofstream batch(path);
    for (int i = 0; i < count; ++i)
        batch << "route " << verb << " 100.64." << i / 256 << '.' << i % 256
              << "/32 via 192.0.2.1 dev uplink0\n";
    return path;
}

// The monitor reads the answer again only on a change that can move it: a long list of other
// routes costs no read, while links, addresses and default routes still give the right answer.
TEST(NetlinkReachability, ReadsAgainOnlyOnWhatCanChangeTheAnswer) {
    const auto result = test::runInNetns(
        [] {
            using R = NetworkReachability;
            constexpr int kHostRoutes = 5000;
            if (!test::addUplink("uplink0", "192.0.2.2/24", "") ||
                !test::addUplink("utun9", "10.9.0.2/24", ""))
                return 77;
            const std::string added = writeHostRoutes("add", kHostRoutes);
            const std::string deleted = writeHostRoutes("del", kHostRoutes);

            int reads = 0;
            std::vector<R> reports;
            NetlinkReachabilityMonitor monitor([&reads] {
                ++reads;
                return NetlinkReachabilityMonitor::currentReachability();
            });
            monitor.start([&reports](R now) { reports.push_back(now); });
            EXPECT_EQ(reports, std::vector<R>{R::NotReachable});

            struct Step {
                const char* what;
                std::vector<std::string> ip;  // arguments of one ip command
                bool readsAgain;
                R answer;  // the last report after the step
            };
            const Step steps[] = {
                {"thousands of host routes", {"-batch", added}, false, R::NotReachable},
                {"a default route of another table",
                 {"route", "add", "default", "via", "192.0.2.1", "dev", "uplink0", "table", "100"},
                 false,
                 R::NotReachable},
                {"a default route through the tunnel",
                 {"route", "add", "default", "dev", "utun9"},
                 true,
                 R::NotReachable},
                {"a default route through the uplink",
                 {"route", "add", "default", "via", "192.0.2.1", "dev", "uplink0", "metric", "5"},
                 true,
                 R::ReachableViaWiFi},
                {"the host routes removed", {"-batch", deleted}, false, R::ReachableViaWiFi},
                {"the tunnel's default route removed",
                 {"route", "del", "default", "dev", "utun9"},
                 true,
                 R::ReachableViaWiFi},
                {"the uplink down", {"link", "set", "uplink0", "down"}, true, R::NotReachable},
                // Down took the uplink's routes; up brings none back by itself.
                {"the uplink up", {"link", "set", "uplink0", "up"}, true, R::NotReachable},
                {"the default route through the uplink again",
                 {"route", "add", "default", "via", "192.0.2.1", "dev", "uplink0"},
                 true,
                 R::ReachableViaWiFi},
                // The kernel drops the default route with the address and sends no route event.
                {"the uplink's address removed",
                 {"address", "del", "192.0.2.2/24", "dev", "uplink0"},
                 true,
                 R::NotReachable},
                {"the uplink's address back",
                 {"address", "add", "192.0.2.2/24", "dev", "uplink0"},
                 true,
                 R::NotReachable},
                // A multipath route names its links in its next hops; the tunnel's comes first.
                {"a multipath default route through the tunnel and the uplink",
                 {"route", "replace", "default", "nexthop", "dev", "utun9", "weight", "1",
                  "nexthop", "via", "192.0.2.1", "dev", "uplink0", "weight", "1"},
                 true,
                 R::ReachableViaWiFi},
                // Down leaves the multipath route, its uplink's hop dead; up revives the hop.
                {"the uplink down under the multipath route",
                 {"link", "set", "uplink0", "down"},
                 true,
                 R::NotReachable},
                {"the uplink up under the multipath route",
                 {"link", "set", "uplink0", "up"},
                 true,
                 R::ReachableViaWiFi},
            };
            for (const Step& step : steps) {
                SCOPED_TRACE(step.what);
                const int readsBefore = reads;
                std::vector<std::string> argv{test::ipTool()};
                argv.insert(argv.end(), step.ip.begin(), step.ip.end());
                EXPECT_EQ(test::runProgram(argv), 0);
                // The kernel has queued the events by the time ip ends.
                QCoreApplication::processEvents();
                QCoreApplication::processEvents();
                EXPECT_EQ(reads > readsBefore, step.readsAgain) << reads - readsBefore << " reads";
                EXPECT_EQ(reports.back(), step.answer);
            }
            std::remove(added.c_str());
            std::remove(deleted.c_str());
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        "nameserver 192.0.2.53\n");
    if (result.skipped || result.exitCode == 77)
        GTEST_SKIP() << "no network namespace here: " << result.reason;
    EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace quorvane::app
