// Picks the tunnel server (or relay) for the user's provider from a "pop" or "relay" entry.
#pragma once

#include <string>

#include <vector>

#include "xpc/connect_config.h"

namespace quorvane::helper {

// The address under the provider code in upper case; else under "CTN"; else the first entry in
// the dictionary's key order. "" when there is none.
std::string chooseServer(const std::vector<xpc::ServerEntry>& servers, const std::string& provider);

}  // namespace quorvane::helper
