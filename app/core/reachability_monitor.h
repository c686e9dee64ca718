// Whether the machine has a network path: reports on every change of the links or routes.
#pragma once

#include <functional>

namespace quorvane::app {

enum class NetworkReachability {
    NotDetermined,
    NotReachable,
    ReachableViaWWAN,
    ReachableViaWiFi,
};

class ReachabilityMonitor {
 public:
    using Handler = std::function<void(NetworkReachability)>;
    virtual ~ReachabilityMonitor() = default;
    // Starts watching; handler runs on the main thread for the current state and every change.
    virtual void start(Handler handler) = 0;
};

}  // namespace quorvane::app
