// The route-list setter: any list text verifies under its own tag and builds a set in which
// every item that parses covers its network from first to last address.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cidr.h"
#include "route_list.h"
#include "tunnel.h"

namespace {

int32_t seal_to(const _Hander* handle, uint32_t destination) {
    uint8_t packet[20] = {0x45};
    for (int i = 0; i < 4; ++i)
        packet[16 + i] = static_cast<uint8_t>(destination >> (24 - 8 * i));
    uint8_t out[36];
    uint32_t length = 0;
    return tunnel_encrypt(handle, packet, sizeof packet, out, &length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static _Hander* handle = tunnel_new("null", "0123456789abcdef0123456789abcdef", "abcdefghijkl");
    const std::string list(reinterpret_cast<const char*>(data), size);
    if (list.find('\0') != std::string::npos)
        return 0;  // the setters take zero-terminated texts

    const std::string_view trimmed = tunnel::trim_list(list);
    const std::string tag = tunnel::route_list_tag("fuzz", trimmed);
    tunnel_set_username("fuzz");
    tunnel_set_route_keys(tag.c_str(), tag.c_str());
    if (tunnel_set_routes(list.c_str()) != 0 ||
        tunnel_set_disable_routes("") != (trimmed.empty() ? 0 : -1))
        std::abort();

    // Every item that parses is inside the set at both ends (0 = sealable but no cipher).
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        std::size_t end = trimmed.find(',', start);
        if (end == std::string_view::npos)
            end = trimmed.size();
        uint32_t network = 0;
        uint8_t prefix = 0;
        if (end > start &&
            tunnel_parse_cidr(trimmed.data() + start, end - start, &network, &prefix) == 0) {
            const uint32_t last = prefix >= 32 ? network : network | (0xFFFFFFFFu >> prefix);
            if (seal_to(handle, network) != 0 || seal_to(handle, last) != 0)
                std::abort();
        }
        start = end + 1;
    }
    return 0;
}
