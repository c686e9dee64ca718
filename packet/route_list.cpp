/*
 * Checks and parses comma-joined route lists. The caller trims the text, computes its tag,
 * compares that with the stored one and only then parses the same trimmed text; the parser itself
 * checks no tag.
 */
#include "route_list.h"

#include <openssl/crypto.h>
#include <quorvane/build_config.h>

#include <vector>

#include "cidr.h"
#include "digest.h"

namespace tunnel {

std::string_view trim_list(std::string_view text) {
    const auto first = text.find_first_not_of(',');
    if (first == std::string_view::npos)
        return {};
    // For ",a,b,," first is 1 and the last non-comma is at 3, so three characters remain: "a,b".
    return text.substr(first, text.find_last_not_of(',') - first + 1);
}

std::string route_list_tag(std::string_view user_name, std::string_view trimmed) {
    static constexpr std::string_view kListKey = QUORVANE_ROUTE_LIST_KEY;
    std::string key;
    // Room for the whole key up front keeps the appends from reallocating, which would leave key
    // bytes in freed memory that the wipe below does not reach.
    key.reserve(user_name.size() + kListKey.size());
    key.append(user_name).append(kListKey);
    const auto* key_bytes = reinterpret_cast<const std::uint8_t*>(key.data());
    const auto* text_bytes = reinterpret_cast<const std::uint8_t*>(trimmed.data());
    std::string tag = hmac_sha256_hex({key_bytes, key.size()}, {text_bytes, trimmed.size()});
    OPENSSL_cleanse(key.data(), key.size());
    return tag;
}

bool tags_equal(std::string_view computed, std::string_view stored) {
    // An empty computed tag is refused first, since it would otherwise equal an empty stored one.
    return !computed.empty() && computed.size() == stored.size() &&
           CRYPTO_memcmp(computed.data(), stored.data(), computed.size()) == 0;
}

RouteSet parse_route_list(std::string_view trimmed) {
    std::vector<AddressRange> ranges;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        std::size_t end = trimmed.find(',', start);
        if (end == std::string_view::npos)
            end = trimmed.size();
        std::uint32_t network = 0;
        std::uint8_t prefix = 0;
        if (end > start &&
            tunnel_parse_cidr(trimmed.data() + start, end - start, &network, &prefix) == 0)
            ranges.push_back(network_range(network, prefix));
        start = end + 1;
    }
    return RouteSet(std::move(ranges));
}

}  // namespace tunnel
