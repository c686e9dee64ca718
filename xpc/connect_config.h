// The ConnectDictionary the application sends with connect:, read once where it enters the
// helper into one checked value. Nothing past the parse reads the dictionary's JSON again, except
// the packet library, which keeps its own dictionary input: the parse refuses the cipher values
// that the library would take without complaint and that could never carry a packet.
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
    std::string address;  // a usable server address (xpc/server_address.h), never a name

    bool operator==(const ServerEntry&) const = default;
};

struct ConnectConfig {
    std::optional<uint32_t> dhcpIp;  // the tunnel's own address; null when missing or invalid
    std::optional<Cidr> dhcpCidr;    // the peer and its prefix; null when missing or invalid
    bool dnsGiven = false;           // "dns" holds a text: the servers below replace the link's
    std::vector<uint32_t> dnsServers;
    std::vector<ServerEntry> pop;  // in the dictionary's key order
    std::vector<ServerEntry> relay;
    bool relayGiven = false;  // "relay" is a non-empty object: the session goes by relay
    std::string server;       // the chosen "pop" entry: named in every relay frame
    std::string relayHost;    // the chosen "relay" entry when relayGiven, else ""
    // "algorithm" is "chacha20" with a usable key and nonce; otherwise the session has no cipher
    // and packets travel in clear.
    bool cipher = false;
    std::vector<Cidr> routes;         // the tunnel's networks, as written
    bool wholeTraffic = false;        // "routes" lists "0.0.0.0/0"
    std::vector<Cidr> excludeRoutes;  // kept off the tunnel
    std::string isp;                  // "ipinfo" "ISP"

    // The socket's peer: the relay when the session goes by relay, else the server.
    const std::string& peer() const { return relayGiven ? relayHost : server; }

    bool operator==(const ConnectConfig&) const = default;
};

struct ParsedConnect {
    ConnectConfig config;
    // One log text per value left out: invalid <what> left out: "<value>", a long value cut to
    // its first 64 bytes and "...". A server entry's <what> is its key and its quoted provider.
    std::vector<std::string> leftOut;
    // One log text per value the session cannot work with: invalid <field> refused: <why>. Not
    // empty: the connect must end before anything is set up. Keys and nonces are never quoted.
    std::vector<std::string> refused;
};

// Reads every field it knows; what is missing stays empty, what is invalid is left out and named.
// Refused: a non-empty "algorithm" other than "chacha20" ("null" counts as empty), a chacha20
// session whose "tKeyStr" is not 32 bytes or whose "nonce" is not 12 bytes (of UTF-8 text without
// NUL), and a chosen "pop" or "relay" entry that is not a usable server address (a host name is
// not: it would be looked up through the session's own DNS before the tunnel is up; with a relay,
// the server must be an IPv4 address, which the relay frames carry).
ParsedConnect parseConnectDictionary(const nlohmann::json& dictionary);

// The string at key, or "" when it is missing or not a string.
std::string stringEntry(const nlohmann::json& object, const char* key);

}  // namespace quorvane::xpc
