// Reachability from rtnetlink: reachable means an IPv4 default route with a next hop (its only one,
// or any of a multipath route's) through an up interface that is not the tunnel. Reads the answer
// again on the events that can change it (links, addresses, default routes of the main table) and
// reports when it changes (and once at start).
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <optional>

#include "reachability_event_socket.h"
#include "reachability_monitor.h"

namespace quorvane::app {

class NetlinkReachabilityMonitor final : public ReachabilityMonitor {
 public:
    using Reader = std::function<NetworkReachability()>;

    // read gives the current answer; tests pass one that counts the reads.
    explicit NetlinkReachabilityMonitor(Reader read = &currentReachability);

    void start(Handler handler) override;

    // The current answer from a fresh dump of the links and routes.
    static NetworkReachability currentReachability();

 private:
    void onEvents();
    // Reads the answer and reports it when it differs from the last one reported.
    void update();

    Reader read_;
    Handler handler_;
    std::optional<ReachabilityEventSocket> events_;
    std::unique_ptr<QSocketNotifier> notifier_;  // after events_: goes before the socket closes
    std::optional<NetworkReachability> last_;
};

}  // namespace quorvane::app
