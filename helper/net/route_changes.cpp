/*
 * Builds tagged routes from CIDR items: routeFromItem parses the text and routeFromCidr settles
 * mask, destination and gateway.
 */
#include "helper/net/route_changes.h"

#include "helper/net/route_protocol.h"
#include "helper/net/validation.h"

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
    return routeFromCidr(*cidr, gateway, interface);
}

std::optional<Route> routeFromCidr(xpc::Cidr cidr, const std::string& gateway,
                                   const std::string& interface) {
    Route route;
    route.protocol = kRouteProtocol;
    uint32_t address = cidr.address;
    // This must come before the masking below, since naturalMask may shift address.
    const uint32_t mask = cidr.prefix == 0 ? naturalMask(address) : netmaskFromPrefix(cidr.prefix);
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

}  // namespace quorvane::helper::net
