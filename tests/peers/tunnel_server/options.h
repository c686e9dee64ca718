// The test tunnel server's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "endpoint.h"

namespace tunnel_peer {

struct TunSettings {
    std::string name;
    std::array<std::uint8_t, 4> address{};
    int prefix = 0;
};

struct Options {
    Endpoint listen;
    std::uint64_t session_id = 0;
    std::optional<std::string> session_text;  // Register is answered only when it matches
    std::optional<std::string> key;           // with nonce: data is sealed; without: plain
    std::optional<std::string> nonce;
    std::optional<std::string> tun_name;
    std::optional<TunSettings> tun;
    bool relay = false;
    std::optional<Endpoint> server_address;  // what relay frames must name
    std::optional<std::string> control_path;
};

struct OptionsResult {
    std::optional<Options> options;
    std::string error;  // set when options is empty
};

OptionsResult parse_options(const std::vector<std::string>& args);

const char* usage_text();

}  // namespace tunnel_peer
