// Reachability from rtnetlink: reachable means an IPv4 default route through an up interface that
// is not the tunnel. Listens for link and route events and reports when the answer changes (and
// once at start).
#pragma once

#include <QSocketNotifier>
#include <memory>
#include <optional>

#include "reachability_monitor.h"

namespace quorvane::app {

class NetlinkReachabilityMonitor final : public ReachabilityMonitor {
 public:
    NetlinkReachabilityMonitor() = default;
    ~NetlinkReachabilityMonitor() override;

    void start(Handler handler) override;

    // The current answer from a fresh dump of the links and routes.
    static NetworkReachability currentReachability();

 private:
    void onEvents();

    Handler handler_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::optional<NetworkReachability> last_;
};

}  // namespace quorvane::app
