/*
 * Picks one address from a JSON object by trying two exact keys and then a scan, where a missing,
 * non-text or empty entry under a key counts as no answer.
 */
#include "helper/server_choice.h"

#include <algorithm>
#include <cctype>

namespace quorvane::helper {

namespace {

constexpr const char* kNotAServer = "NODE";

std::string addressUnder(const nlohmann::json& servers, const std::string& key) {
    if (key == kNotAServer)
        return "";
    const auto found = servers.find(key);
    return found != servers.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

std::string chooseServer(const nlohmann::json& servers, const std::string& provider) {
    // Without this check the scan below would also walk an array and take its first text.
    if (!servers.is_object())
        return "";
    std::string upper = provider;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const std::string& key : {upper, std::string("CTN")}) {
        if (auto address = addressUnder(servers, key); !address.empty())
            return address;
    }
    // With provider "node" and only NODE and ZZ present, both lookups give "" and ZZ's address is
    // returned.
    for (const auto& [key, value] : servers.items()) {
        if (key != kNotAServer && value.is_string())
            return value.get<std::string>();
    }
    return "";
}

}  // namespace quorvane::helper
