// Helpers for the packet tests: hex, IPv4 packets, and route lists tagged with an HMAC that is
// computed independently of the library (libsodium).
#pragma once

#include <quorvane/build_config.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel.h"

namespace packet_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes from_hex(std::string_view hex) {
    Bytes out;
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;  // spaces and separators
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string to_hex(const std::uint8_t* p, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

inline std::string to_hex(const Bytes& b) {
    return to_hex(b.data(), b.size());
}

inline Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A minimal IPv4 packet of the given length (at least 20) to destination "a.b.c.d".
inline Bytes ipv4_packet(std::uint32_t destination, std::size_t length = 20) {
    Bytes p(length, 0xAB);
    p[0] = 0x45;
    p[2] = static_cast<std::uint8_t>(length >> 8);
    p[3] = static_cast<std::uint8_t>(length);
    for (int i = 0; i < 4; ++i)
        p[16 + i] = static_cast<std::uint8_t>(destination >> (24 - 8 * i));
    return p;
}

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// The list tag the account service would send: HMAC-SHA256 of the list (commas at the ends
// removed) under the user name followed by the route-list key, lower-case hexadecimal.
inline std::string list_tag(std::string_view user, std::string_view list) {
    const auto first = list.find_first_not_of(',');
    list = first == std::string_view::npos
               ? std::string_view()
               : list.substr(first, list.find_last_not_of(',') - first + 1);
    const std::string key = std::string(user) + QUORVANE_ROUTE_LIST_KEY;
    crypto_auth_hmacsha256_state state;
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                                key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(list.data()),
                                  list.size());
    crypto_auth_hmacsha256_final(&state, mac);
    return to_hex(mac, sizeof mac);
}

// Sets user name, both tags and both lists; returns the two setters' results.
struct ListResults {
    int routes;
    int disable_routes;
};

inline ListResults install_lists(const std::string& user, const std::string& routes,
                                 const std::string& disable_routes) {
    tunnel_set_username(user.c_str());
    tunnel_set_route_keys(list_tag(user, routes).c_str(), list_tag(user, disable_routes).c_str());
    return {tunnel_set_routes(routes.c_str()), tunnel_set_disable_routes(disable_routes.c_str())};
}

}  // namespace packet_test
