// Strict IPv4 texts as the ConnectDictionary carries them: addresses, CIDR items, DNS lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::xpc {

struct Cidr {
    uint32_t address = 0;  // as written, host bits kept (host byte order)
    uint8_t prefix = 0;

    bool operator==(const Cidr&) const = default;
};

// A dotted IPv4 address, nothing else.
std::optional<uint32_t> parseAddress(std::string_view text);
// "a.b.c.d/p", p from 0 to 32; exactly one "/".
std::optional<Cidr> parseCidr(std::string_view text);
// The "dns" text split at commas and blanks; entries that are not addresses are dropped and
// named in rejected.
std::vector<uint32_t> parseDnsList(std::string_view text, std::vector<std::string>* rejected);

}  // namespace quorvane::xpc
