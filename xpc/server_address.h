// Which texts of "pop" and "relay" can name a tunnel server or relay: the rule for the addresses
// a session may send to, kept in one place for the parse and for the addresses the socket
// connects to.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvane::xpc {

// A unicast IPv4 address (host byte order) that a datagram can be sent to: not in 0.0.0.0/8,
// 127.0.0.0/8 (loopback), 169.254.0.0/16 (link-local: it needs an interface), 224.0.0.0/4
// (multicast) or 240.0.0.0/4 (reserved, with the broadcast address 255.255.255.255).
bool usableIpv4(uint32_t address);

// A unicast IPv6 address (network byte order) that a datagram can be sent to: not multicast,
// not link-local (fe80::/10), and not in ::/80 (unspecified, loopback, and IPv4 addresses
// written as IPv6, which the IPv4 rule must judge).
bool usableIpv6(const std::array<uint8_t, 16>& address);

// A usable IPv4 address in dotted form, or a usable IPv6 address as the system's parser reads it
// (no scope, no brackets, no port). Nothing else: no host name ("localhost" and "loopback"
// included), so that a session never waits for a name lookup; no shorthand, octal or
// hexadecimal forms ("127.1", "0x7f.1", "2130706433", "01.2.3.4"), no blanks, no NUL.
bool usableServerAddress(std::string_view text);

}  // namespace quorvane::xpc
