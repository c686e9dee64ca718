/*
 * Wraps the tunnel_parse functions so that failure is an empty optional instead of a status code,
 * and builds the CIDR and DNS list parsing on parseAddress.
 */
#include "xpc/ipv4_text.h"

#include "cidr.h"

namespace quorvane::xpc {

std::optional<uint32_t> parseAddress(std::string_view text) {
    uint32_t address = 0;
    if (text.empty() || tunnel_parse_ipv4(text.data(), text.size(), &address) != 0) {
        return std::nullopt;
    }
    return address;
}

std::optional<Cidr> parseCidr(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    uint32_t network = 0;
    uint8_t prefix = 0;
    if (tunnel_parse_cidr(text.data(), text.size(), &network, &prefix) != 0) {
        return std::nullopt;
    }
    const auto address = parseAddress(text.substr(0, slash));
    if (!address) {
        return std::nullopt;
    }
    return Cidr{*address, prefix};
}

std::vector<uint32_t> parseDnsList(std::string_view text, std::vector<std::string>* rejected) {
    std::vector<uint32_t> servers;
    size_t start = 0;
    // Each round steps past one separator, so ", " yields an empty item, which is skipped. After
    // the last item start is size + 1, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find_first_of(", ", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const auto item = text.substr(start, end - start);
        if (!item.empty()) {
            if (const auto address = parseAddress(item)) {
                servers.push_back(*address);
            } else if (rejected != nullptr) {
                rejected->emplace_back(item);
            }
        }
        start = end + 1;
    }
    return servers;
}

}  // namespace quorvane::xpc
