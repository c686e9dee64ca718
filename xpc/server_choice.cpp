/*
 * Maps a provider code to a dictionary key, trying exact keys before falling back to iteration
 * order.
 */
#include "xpc/server_choice.h"

#include <algorithm>
#include <cctype>

namespace quorvane::xpc {

std::optional<std::string> chooseServer(const nlohmann::json& servers,
                                        const std::string& provider) {
    if (!servers.is_object())
        return std::nullopt;
    std::string upper = provider;
    // Taking unsigned char keeps toupper defined for bytes above 127.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const std::string& key : {upper, std::string("CTN")}) {
        // Provider "node" becomes "NODE" and is skipped even when present.
        if (key != kNotAServer && servers.contains(key))
            return key;
    }
    // The default json object sorts its keys, so "A" wins over "B" whatever the input order.
    for (const auto& [key, value] : servers.items()) {
        if (key != kNotAServer)
            return key;
    }
    return std::nullopt;
}

}  // namespace quorvane::xpc
