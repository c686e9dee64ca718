// One IPv4 route as the helper adds, removes and reads it.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::helper::net {

struct Route {
    uint32_t destination = 0;  // host byte order
    uint8_t prefix = 0;
    uint32_t gateway = 0;   // host byte order; 0 for a route on the interface alone
    std::string interface;  // output interface; may be empty for a route via a gateway
    uint8_t protocol = 0;

    bool operator==(const Route&) const = default;
};

// "a.b.c.d/p via g dev x", for logs.
std::string describeRoute(const Route& route);
std::string formatIpv4(uint32_t address);

}  // namespace quorvane::helper::net
