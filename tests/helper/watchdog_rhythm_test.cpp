// The watchdog's rhythm with the real network set-up behind it, on the virtual clock: a gateway
// move that waits behind a busy route queue never holds up the presence check, and nothing it
// queued acts after the tear-down. (A tick that waited on the route queue would hang here.)
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/manual_scheduler.h"
#include "helper/core/client_registry.h"
#include "helper/core/helper_tool.h"
#include "helper/net/route.h"
#include "helper/net/route_protocol.h"
#include "helper/net/route_queue.h"
#include "helper/net/utun_network_setup.h"
#include "helper/session/udp_tunnel_session.h"
#include "helper/session/utun_session_network.h"
#include "helper_fakes.h"
#include "kx_lib_help.h"
#include "net/fakes.h"
#include "session_fakes.h"
#include "temp_dir.h"

namespace quorvane::helper {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The virtual clock, with a route queue that stays busy until release(): what is posted to it
// waits, as behind a long run of route changes.
class BusyRouteQueue final : public Scheduler {
 public:
    explicit BusyRouteQueue(ManualScheduler& clock) : clock_(clock) {}

    Duration now() const override { return clock_.now(); }
    void postSerial(std::string_view queue, Task task) override {
        {
            std::lock_guard lock(mutex_);
            if (busy_ && queue == net::RouteQueue::kName) {
                held_.push_back(std::move(task));
                return;
            }
        }
        clock_.postSerial(queue, std::move(task));
    }
    TimerId postSerialAfter(std::string_view queue, Duration delay, Task task) override {
        return clock_.postSerialAfter(queue, delay, std::move(task));
    }
    void postGlobal(Task task) override { clock_.postGlobal(std::move(task)); }
    TimerId postAfter(Duration delay, Task task) override {
        return clock_.postAfter(delay, std::move(task));
    }
    TimerId startRepeating(Duration first, Duration period, Task task) override {
        return clock_.startRepeating(first, period, std::move(task));
    }
    void cancel(TimerId id) override { clock_.cancel(id); }

    size_t held() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    // The queue runs what it held, in order, and everything after it at once.
    void release() {
        std::vector<Task> held;
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
            held.swap(held_);
        }
        for (auto& task : held)
            clock_.postSerial(net::RouteQueue::kName, std::move(task));
    }

 private:
    ManualScheduler& clock_;
    mutable std::mutex mutex_;
    bool busy_ = true;
    std::vector<Task> held_;
};

net::Route defaultRoute(const char* gateway) {
    auto route = net::routeFromItem("0.0.0.0/0", gateway, "eth0");
    route->protocol = 4;  // someone else's
    return *route;
}

json dictionary() {
    json excluded = json::array();
    for (int i = 0; i < 5000; ++i)
        excluded.push_back("198.18." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
                           "/32");
    return json{{"pop", {{"CTN", "203.0.113.10"}}},
                {"ipinfo", {{"ISP", "CTN"}}},
                {"dhcp", {{"ip", "10.8.0.2"}, {"cidr", "10.8.0.1/30"}}},
                {"dns", "10.8.0.53"},
                {"routes", {"0.0.0.0/0"}},
                {"exclude_routes", excluded},
                {"sessionIDStr", "42"},
                {"tKeyStr", "0123456789abcdef0123456789abcdef"},
                {"nonce", "0123456789ab"},
                {"algorithm", "chacha20"},
                {"username", "u"}};
}

TEST(WatchdogRhythm, AClientThatLeavesWhileAGatewayMoveWaitsIsNoticedOnTimeAndNothingIsReAdded) {
    test::TempDir dir;
    const std::string runtimeDir = dir.file("run");
    ASSERT_EQ(::mkdir(runtimeDir.c_str(), 0700), 0);
    ManualScheduler clock;
    BusyRouteQueue scheduler(clock);
    net::testing::FakeNetSystem system;
    system.table.push_back(defaultRoute("192.168.1.1"));
    net::testing::FakeDns dns;
    ClientRegistry clients;
    net::UtunNetworkSetup setup(system, dns, clients, scheduler, runtimeDir, dir.file("state"));
    UtunSessionNetwork sessionNetwork(setup);
    test::Timeline timeline(clock);
    test::FakeSocketFactory sockets(timeline);
    UdpTunnelSession session(clients, scheduler, sessionNetwork, sockets, KXLibHelp::shared());
    std::vector<Scheduler::Duration> exits;
    HelperTool tool(scheduler, clients, session, setup,
                    [&](int status) { exits.push_back(status == 0 ? clock.now() : -1ms); });

    auto client = std::make_shared<test::FakeChannel>();
    tool.acceptConnection(client);
    tool.connect(dictionary());
    clock.runDue();
    const size_t queuedAdds = scheduler.held();
    ASSERT_GT(queuedAdds, 0u) << "the excluded networks are queued behind the set-up";

    // The gateway moves: the next tick reports it and queues the move behind the adds.
    system.table.front() = defaultRoute("192.168.1.254");
    clock.advance(2000ms);
    EXPECT_THAT(client->codes(), testing::Contains(-9));
    EXPECT_EQ(scheduler.held(), queuedAdds + 1);

    const auto gone = clock.now();
    client->close();
    clock.advance(6000ms);
    ASSERT_EQ(exits.size(), 1u) << "the client left 6 s ago";
    EXPECT_LE(exits.front() - gone, 6000ms);
    // The change is reported on two ticks; each queued a move, and none of them has run.
    EXPECT_EQ(scheduler.held(), queuedAdds + 2);

    // What was queued before the tear-down runs now and changes nothing.
    scheduler.release();
    clock.runDue();
    for (const auto& route : system.routes())
        EXPECT_NE(route.protocol, net::kRouteProtocol) << net::describeRoute(route);
    EXPECT_TRUE(setup.changes().journal().empty());
}

}  // namespace
}  // namespace quorvane::helper
