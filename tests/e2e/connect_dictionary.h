// The ConnectDictionary an application would hand the helper after a session request, built from
// a few session values, with the route-list tags made here (not by the helper's packet code).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::e2e {

struct SessionValues {
    std::string server;  // the tunnel server's IPv4 address ("pop" entry "CTN")
    std::string ip;      // the utun address ("dhcp" "ip")
    std::string cidr;    // the far end and prefix ("dhcp" "cidr")
    std::vector<std::string> routes;
    std::vector<std::string> excludeRoutes;
    std::vector<std::string> disableRoutes;
    std::string dns;  // servers separated by ","
    std::uint64_t sessionId = 0;
    std::string sessionText;
    std::string key;    // 32 characters
    std::string nonce;  // 12 characters
    std::string username;
};

// The 64 lower-case hexadecimal digits of HMAC-SHA256 over the ","-joined list, keyed with the
// user name followed by the build's route-list key.
std::string routeListTag(const std::string& username, const std::vector<std::string>& list);

nlohmann::json connectDictionary(const SessionValues& values);

}  // namespace quorvane::e2e
