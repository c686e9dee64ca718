// The ConnectDictionary the application sends with connect:, read once where it enters the
// helper into one checked value. Nothing past the parse reads the dictionary's JSON again, except
// the packet library, which keeps its own dictionary input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "xpc/ipv4_text.h"

namespace quorvane::xpc {

// One text entry of "pop" or "relay" ("NODE" is not a server).
struct ServerEntry {
    std::string provider;
    std::string address;  // as sent; may be empty or not an address

    bool operator==(const ServerEntry&) const = default;
};

struct ConnectConfig {
    std::optional<uint32_t> dhcpIp;  // the tunnel's own address; null when missing or invalid
    std::optional<Cidr> dhcpCidr;    // the peer and its prefix; null when missing or invalid
    bool dnsGiven = false;           // "dns" holds a text: the servers below replace the link's
    std::vector<uint32_t> dnsServers;
    std::vector<ServerEntry> pop;  // in the dictionary's key order
    std::vector<ServerEntry> relay;
    bool relayGiven = false;          // "relay" is a non-empty object: the session goes by relay
    std::vector<Cidr> routes;         // the tunnel's networks, as written
    bool wholeTraffic = false;        // "routes" lists "0.0.0.0/0"
    std::vector<Cidr> excludeRoutes;  // kept off the tunnel
    std::string isp;                  // "ipinfo" "ISP"

    bool operator==(const ConnectConfig&) const = default;
};

struct ParsedConnect {
    ConnectConfig config;
    // One log text per value left out: invalid <what> left out: "<value>".
    std::vector<std::string> leftOut;
};

// Reads every field it knows; what is missing stays empty, what is invalid is left out and named.
ParsedConnect parseConnectDictionary(const nlohmann::json& dictionary);

// The string at key, or "" when it is missing or not a string.
std::string stringEntry(const nlohmann::json& object, const char* key);

}  // namespace quorvane::xpc
