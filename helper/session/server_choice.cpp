/*
 * Picks one address from a list of provider entries by two linear searches, then falls back to the
 * front of the list.
 */
#include "helper/session/server_choice.h"

#include <algorithm>
#include <cctype>

namespace quorvane::helper {

namespace {

std::string addressUnder(const std::vector<xpc::ServerEntry>& servers, const std::string& key) {
    // The first entry with a matching provider decides; if its address is empty, a later duplicate
    // is not tried.
    const auto found =
        std::find_if(servers.begin(), servers.end(),
                     [&](const xpc::ServerEntry& entry) { return entry.provider == key; });
    return found != servers.end() ? found->address : "";
}

}  // namespace

std::string chooseServer(const std::vector<xpc::ServerEntry>& servers,
                         const std::string& provider) {
    std::string upper = provider;
    // The cast to unsigned char matters because toupper is undefined for negative char values.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const std::string& key : {upper, std::string("CTN")}) {
        if (auto address = addressUnder(servers, key); !address.empty())
            return address;
    }
    return servers.empty() ? "" : servers.front().address;
}

}  // namespace quorvane::helper
