#include "route_changes.h"

#include <algorithm>
#include <cerrno>

#include "route_protocol.h"
#include "validation.h"

namespace quorvane::helper::net {

namespace {

// Mask of a prefix-0 item with a non-zero address: the class-like mask of the routing tool.
uint32_t naturalMask(uint32_t& address) {
    if (address == 0) {
        return 0;
    }
    if (address <= 127) {
        address <<= 24;
        return 0xFF000000u;
    }
    if (address < 65536) {
        address <<= 16;
        return 0xFFFF0000u;
    }
    if (address < (1u << 24)) {
        address <<= 8;
        return 0xFFFFFF00u;
    }
    if ((address & 0x00FFFFFFu) == 0) {
        return 0xFF000000u;
    }
    if ((address & 0x0000FFFFu) == 0) {
        return 0xFFFF0000u;
    }
    if ((address & 0x000000FFu) == 0) {
        return 0xFFFFFF00u;
    }
    return 0xFFFFFFFFu;
}

}  // namespace

std::optional<Route> routeFromItem(const std::string& item, const std::string& gateway,
                                   const std::string& interface) {
    const auto cidr = parseCidr(item);
    if (!cidr) {
        return std::nullopt;
    }
    Route route;
    route.protocol = kRouteProtocol;
    uint32_t address = cidr->address;
    const uint32_t mask =
        cidr->prefix == 0 ? naturalMask(address) : netmaskFromPrefix(cidr->prefix);
    route.destination = address & mask;
    route.prefix = prefixFromNetmask(mask);
    if (!gateway.empty()) {
        const auto via = parseAddress(gateway);
        if (!via) {
            return std::nullopt;
        }
        route.gateway = *via;
    }
    route.interface = interface;
    return route;
}

std::vector<RouteResult> RouteChanges::addRoutes(const std::vector<Route>& routes) {
    system_.requireRouteRights();
    std::vector<RouteResult> results;
    for (const auto& route : routes) {
        const int error = system_.addRoute(route);
        if (error == 0) {
            std::lock_guard lock(mutex_);
            recorded_.push_back(route);
        }
        results.push_back({route, error});
    }
    return results;
}

std::vector<RouteResult> RouteChanges::addRoute(const std::vector<std::string>& items,
                                                const std::string& gateway,
                                                const std::string& interface,
                                                std::vector<std::string>* rejected) {
    std::vector<Route> routes;
    for (const auto& item : items) {
        if (auto route = routeFromItem(item, gateway, interface)) {
            routes.push_back(*route);
        } else if (rejected != nullptr) {
            rejected->push_back(item);
        }
    }
    return addRoutes(routes);
}

std::vector<RouteResult> RouteChanges::deleteRoute(const std::vector<std::string>& items,
                                                   const std::string&, const std::string&) {
    std::vector<Route> networks;
    for (const auto& item : items) {
        if (auto route = routeFromItem(item, "", "")) {
            networks.push_back(*route);
        }
    }
    return deleteRecorded([&](const Route& recorded) {
        return recorded.gateway != 0 &&
               std::any_of(networks.begin(), networks.end(), [&](const Route& network) {
                   return network.destination == recorded.destination &&
                          network.prefix == recorded.prefix;
               });
    });
}

std::vector<RouteResult> RouteChanges::deleteRecorded(
    const std::function<bool(const Route&)>& matches) {
    system_.requireRouteRights();
    std::vector<Route> chosen;
    {
        std::lock_guard lock(mutex_);
        auto kept = std::stable_partition(recorded_.begin(), recorded_.end(),
                                          [&](const Route& route) { return !matches(route); });
        chosen.assign(kept, recorded_.end());
        recorded_.erase(kept, recorded_.end());
    }
    std::vector<RouteResult> results;
    for (const auto& route : chosen) {
        int error = system_.deleteRoute(route);
        if (error == -ESRCH || error == -ENODEV) {
            error = 0;  // already gone with its interface or gateway
        }
        results.push_back({route, error});
    }
    return results;
}

std::vector<RouteResult> RouteChanges::deleteAllTagged() {
    system_.requireRouteRights();
    std::vector<RouteResult> results;
    for (const auto& route : system_.routes()) {
        if (route.protocol == kRouteProtocol) {
            results.push_back({route, system_.deleteRoute(route)});
        }
    }
    std::lock_guard lock(mutex_);
    recorded_.clear();
    return results;
}

std::vector<Route> RouteChanges::recorded() const {
    std::lock_guard lock(mutex_);
    return recorded_;
}

}  // namespace quorvane::helper::net
