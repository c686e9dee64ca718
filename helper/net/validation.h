// Checks every ConnectDictionary value before it reaches the network configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::helper::net {

struct Cidr {
    uint32_t address = 0;  // as written, host bits kept (host byte order)
    uint8_t prefix = 0;
};

// A dotted IPv4 address, nothing else.
std::optional<uint32_t> parseAddress(std::string_view text);
// "a.b.c.d/p", p from 0 to 32; exactly one "/".
std::optional<Cidr> parseCidr(std::string_view text);
// The string at key, or "" when it is missing or not a string.
std::string stringEntry(const nlohmann::json& object, const char* key);
// The "dns" text split at commas and blanks; entries that are not addresses are dropped and
// named in rejected.
std::vector<uint32_t> parseDnsList(std::string_view text, std::vector<std::string>* rejected);
// 255.255.255.255 shifted left by (32 - prefix) modulo 32.
uint32_t netmaskFromPrefix(unsigned prefix);
// Number of leading one bits of a netmask (it is always contiguous here).
uint8_t prefixFromNetmask(uint32_t netmask);

}  // namespace quorvane::helper::net
