/*
 * Renders host-order IPv4 addresses and routes as text, with describeRoute passing both its
 * addresses through formatIpv4.
 */
#include "helper/net/route.h"

#include <arpa/inet.h>

namespace quorvane::helper::net {

std::string formatIpv4(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    const in_addr value{htonl(address)};
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

std::string describeRoute(const Route& route) {
    std::string text = formatIpv4(route.destination) + "/" + std::to_string(route.prefix);
    if (route.gateway != 0) {
        text += " via " + formatIpv4(route.gateway);
    }
    if (!route.interface.empty()) {
        text += " dev " + route.interface;
    }
    return text;
}

}  // namespace quorvane::helper::net
