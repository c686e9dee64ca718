// Turns the session's host text into a socket address without a name lookup where it can, and
// judges the addresses a lookup gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <asio/ip/udp.hpp>

namespace quorvane::helper {

// A numeric IPv4 text, else a numeric IPv6 text, else "localhost" (IPv4 loopback) or
// "loopback" (IPv6 loopback). Nothing for any other text, which needs the resolver.
std::optional<asio::ip::udp::endpoint> numericEndpoint(const std::string& host, uint16_t port);

// Whether a datagram may go to an address the resolver gave for a host name: a unicast address
// by the rule the ConnectDictionary's addresses pass (xpc/server_address.h), which admits no
// name, so that every server or relay of a session is numeric here.
bool usableResolvedAddress(const asio::ip::address& address);

}  // namespace quorvane::helper
