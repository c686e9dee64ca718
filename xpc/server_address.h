// Which texts of "pop" and "relay" can name a tunnel server or relay: the rule for the addresses
// a session may send to, kept in one place for the parse and for the names the socket resolves.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvane::xpc {

// A unicast IPv4 address (host byte order) that a datagram can be sent to: not in 0.0.0.0/8,
// 127.0.0.0/8 (loopback), 224.0.0.0/4 (multicast) or 240.0.0.0/4 (reserved, with the broadcast
// address 255.255.255.255).
bool usableIpv4(uint32_t address);

// A unicast IPv6 address (network byte order) that a datagram can be sent to: not multicast,
// not link-local (it needs an interface), and not in ::/80 (unspecified, loopback, and IPv4
// addresses written as IPv6, which the IPv4 rule must judge).
bool usableIpv6(const std::array<uint8_t, 16>& address);

// A usable IPv4 or IPv6 address text, or a host name: labels of letters, digits and hyphens, 1
// to 63 characters each (not starting or ending with a hyphen), at most 253 characters in all,
// the last one not all digits, which the system's address parser does not read as an address (so
// "2130706433" or "0x7f.1" are no names), and which is not "localhost", a name under it, or
// "loopback". Anything else ("1.2.3.4:443", blanks, an empty text) is not.
bool usableServerHost(std::string_view text);

}  // namespace quorvane::xpc
