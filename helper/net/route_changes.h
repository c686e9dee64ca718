// Adds and removes lists of IPv4 network routes, each tagged with kRouteProtocol, and keeps the
// list of what was added so that removal touches nothing else.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net_system.h"

namespace quorvane::helper::net {

struct RouteResult {
    Route route;
    int error = 0;  // 0 or a negative errno
};

// One CIDR item as a route: via gateway when the gateway text is a valid address, on the
// interface alone when it is empty. A prefix of 0 takes the natural mask of a non-zero address
// (192.168.1.0/0 is 192.168.1.0/24); host bits are cleared, as the kernel requires. Null for an
// item that is not a valid CIDR text or a gateway text that is neither empty nor an address.
std::optional<Route> routeFromItem(const std::string& item, const std::string& gateway,
                                   const std::string& interface);

// Every change first passes the system's route guard (NetSystem::requireRouteRights), which ends
// a process that is not the superuser's before anything reaches the kernel.
class RouteChanges {
 public:
    explicit RouteChanges(NetSystem& system) : system_(system) {}

    // One route per valid item; invalid items go to rejected. Routes the kernel accepted are
    // recorded.
    std::vector<RouteResult> addRoute(const std::vector<std::string>& items,
                                      const std::string& gateway, const std::string& interface,
                                      std::vector<std::string>* rejected = nullptr);
    std::vector<RouteResult> addRoutes(const std::vector<Route>& routes);
    // Removes the recorded routes to the items' networks, with the gateway they were added
    // with (gateway and interface name only the current physical route and are not needed).
    std::vector<RouteResult> deleteRoute(const std::vector<std::string>& items,
                                         const std::string& gateway, const std::string& interface);
    // Removes every recorded route that matches.
    std::vector<RouteResult> deleteRecorded(const std::function<bool(const Route&)>& matches);
    // Removes every route of the main table that carries kRouteProtocol (a crashed helper's).
    std::vector<RouteResult> deleteAllTagged();
    std::vector<Route> recorded() const;

 private:
    NetSystem& system_;
    mutable std::mutex mutex_;
    std::vector<Route> recorded_;
};

}  // namespace quorvane::helper::net
