/*
 * Turns session values into the JSON dictionary of a connect call and tags the routes and the
 * disabled routes with a keyed hash, so that a changed list no longer matches its tag; the
 * excluded routes carry no tag.
 */
#include "connect_dictionary.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <quorvane/build_config.h>

namespace quorvane::e2e {

std::string routeListTag(const std::string& username, const std::vector<std::string>& list) {
    std::string text;
    for (const auto& item : list) {
        text += (text.empty() ? "" : ",") + item;
    }
    // With the user name in the key, the same list gets a different tag for each user.
    const std::string key = username + QUORVANE_ROUTE_LIST_KEY;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_MAX_MD_SIZE has room for any OpenSSL digest; length receives the bytes really written,
    // 32 for SHA-256.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first, so byte 0xa7 becomes "a7".
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0xf]);
    }
    return hex;
}

nlohmann::json connectDictionary(const SessionValues& values) {
    return {
        {"pop", {{"CTN", values.server}, {"NODE", "e2e"}}},
        {"relay", nlohmann::json::object()},
        {"ipinfo", {{"ISP", "CTN"}}},
        {"routes", values.routes},
        {"exclude_routes", values.excludeRoutes},
        {"disableroutes", values.disableRoutes},
        {"dns", values.dns},
        {"dhcp", {{"ip", values.ip}, {"cidr", values.cidr}}},
        {"sessionIDStr", std::to_string(values.sessionId)},
        {"session", values.sessionText},
        {"tKeyStr", values.key},
        {"nonce", values.nonce},
        {"algorithm", "chacha20"},
        {"username", values.username},
        {"rkey", routeListTag(values.username, values.routes)},
        {"dkey", routeListTag(values.username, values.disableRoutes)},
    };
}

}  // namespace quorvane::e2e
