// Turns the CIDR items of the ConnectDictionary into the routes the helper adds.
#pragma once

#include <optional>
#include <string>

#include "helper/net/route.h"
#include "xpc/ipv4_text.h"

namespace quorvane::helper::net {

struct RouteResult {
    Route route;
    int error = 0;         // 0 or a negative errno
    bool present = false;  // already in the table exactly as wanted: counts as added, not ours
};

// One CIDR item as a route tagged with kRouteProtocol: via gateway when the gateway text is a
// valid address, on the interface alone when it is empty. A prefix of 0 takes the natural mask of
// a non-zero address (192.168.1.0/0 is 192.168.1.0/24); host bits are cleared, as the kernel
// requires. Null for an item that is not a valid CIDR text or a gateway text that is neither
// empty nor an address.
std::optional<Route> routeFromItem(const std::string& item, const std::string& gateway,
                                   const std::string& interface);
// The same for an item already parsed.
std::optional<Route> routeFromCidr(xpc::Cidr cidr, const std::string& gateway,
                                   const std::string& interface);

}  // namespace quorvane::helper::net
