/*
 * Judges an address text by parsing it as IPv4 first, then IPv6, and testing the result against
 * excluded ranges.
 */
#include "xpc/server_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <string>

#include "xpc/ipv4_text.h"

namespace quorvane::xpc {

namespace {

constexpr uint32_t kLinkLocalIpv4 = 0xA9FE0000;  // 169.254.0.0/16

}  // namespace

bool usableIpv4(uint32_t address) {
    const uint32_t first = address >> 24;
    return first != 0 && first != 127 && first < 224 && (address & 0xFFFF0000) != kLinkLocalIpv4;
}

bool usableIpv6(const std::array<uint8_t, 16>& address) {
    if (address[0] == 0xFF)
        return false;  // multicast
    // The mask keeps the second byte's top two bits, so fe80 through febf match.
    if (address[0] == 0xFE && (address[1] & 0xC0) == 0x80)
        return false;  // link-local
    return std::any_of(address.begin(), address.begin() + 10, [](uint8_t b) { return b != 0; });
}

bool usableServerAddress(std::string_view text) {
    // c_str() below ends at the first NUL, so inet_pton would see only the text before it.
    if (text.find('\0') != std::string_view::npos)
        return false;
    if (const auto v4 = parseAddress(text))
        return usableIpv4(*v4);
    std::array<uint8_t, 16> v6{};
    return ::inet_pton(AF_INET6, std::string(text).c_str(), v6.data()) == 1 && usableIpv6(v6);
}

}  // namespace quorvane::xpc
