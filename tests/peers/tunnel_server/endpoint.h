// An IPv4 address and UDP port, as written "A.B.C.D:PORT".
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunnel_peer {

struct Endpoint {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;

    static std::optional<Endpoint> parse(std::string_view text);
    static Endpoint from_sockaddr(const sockaddr_in& addr);
    sockaddr_in to_sockaddr() const;
    std::string to_string() const;

    bool operator==(const Endpoint&) const = default;
};

// A dotted IPv4 address; nothing for anything else.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);

}  // namespace tunnel_peer
