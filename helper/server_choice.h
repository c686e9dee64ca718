// Picks the tunnel server (or relay) for the user's provider from a "pop" or "relay" entry.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::helper {

// The address under the provider code in upper case; else under "CTN"; else the first entry in
// the dictionary's key order. "NODE" is not a server and entries that are not texts are passed
// over. "" when there is none.
std::string chooseServer(const nlohmann::json& servers, const std::string& provider);

}  // namespace quorvane::helper
