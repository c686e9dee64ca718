// Small readers of the texts and numbers the network configuration is written from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "xpc/connect_config.h"
#include "xpc/ipv4_text.h"

namespace quorvane::helper::net {

using xpc::Cidr;
using xpc::parseAddress;
using xpc::parseCidr;
using xpc::parseDnsList;
using xpc::stringEntry;

// 255.255.255.255 shifted left by (32 - prefix) modulo 32.
uint32_t netmaskFromPrefix(unsigned prefix);
// Number of leading one bits of a netmask (it is always contiguous here).
uint8_t prefixFromNetmask(uint32_t netmask);

}  // namespace quorvane::helper::net
