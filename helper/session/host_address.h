// Turns the session's host text into a socket address without a name lookup where it can.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <asio/ip/udp.hpp>

namespace quorvane::helper {

// A numeric IPv4 text, else a numeric IPv6 text, else "localhost" (IPv4 loopback) or
// "loopback" (IPv6 loopback). Nothing for any other text, which needs the resolver.
std::optional<asio::ip::udp::endpoint> numericEndpoint(const std::string& host, uint16_t port);

}  // namespace quorvane::helper
