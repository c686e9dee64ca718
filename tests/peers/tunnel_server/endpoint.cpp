/*
 * Converts endpoints between text, sockaddr_in and the Endpoint struct, which keeps octets in
 * written order and the port in host order.
 */
#include "endpoint.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace tunnel_peer {

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    // inet_pton() needs a terminated string, which a string_view does not promise.
    std::string copy(text);
    in_addr addr{};
    if (inet_pton(AF_INET, copy.c_str(), &addr) != 1)
        return std::nullopt;
    std::array<std::uint8_t, 4> octets{};
    // s_addr is in network order, so copying its bytes gives the octets as written on any host.
    std::memcpy(octets.data(), &addr.s_addr, octets.size());
    return octets;
}

std::optional<Endpoint> Endpoint::parse(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto address = parse_ipv4(text.substr(0, colon));
    const std::string_view port_text = text.substr(colon + 1);
    // Wider than the result so that a large port is seen: "70000" is refused below instead of
    // wrapping to 4464.
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The end check refuses trailing characters, as in "80x"; port 0 is accepted.
    if (!address || port_text.empty() || ec != std::errc{} ||
        end != port_text.data() + port_text.size() || port > 0xFFFF) {
        return std::nullopt;
    }
    return Endpoint{*address, static_cast<std::uint16_t>(port)};
}

Endpoint Endpoint::from_sockaddr(const sockaddr_in& addr) {
    Endpoint e;
    std::memcpy(e.address.data(), &addr.sin_addr.s_addr, e.address.size());
    e.port = ntohs(addr.sin_port);
    return e;
}

sockaddr_in Endpoint::to_sockaddr() const {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    std::memcpy(&addr.sin_addr.s_addr, address.data(), address.size());
    return addr;
}

std::string Endpoint::to_string() const {
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
           std::to_string(address[2]) + "." + std::to_string(address[3]) + ":" +
           std::to_string(port);
}

}  // namespace tunnel_peer
