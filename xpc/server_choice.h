// Picks the tunnel server (or relay) for the user's provider from a "pop" or "relay" dictionary.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::xpc {

// The key in a "pop" or "relay" dictionary that never names a server.
inline constexpr const char* kNotAServer = "NODE";

// The key of the entry that serves provider: the provider code in upper case; else "CTN"; else
// the first key in the dictionary's order; never kNotAServer. Nothing when servers is not a
// dictionary or holds no server. The entry's value is the caller's to judge.
std::optional<std::string> chooseServer(const nlohmann::json& servers, const std::string& provider);

}  // namespace quorvane::xpc
