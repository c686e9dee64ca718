/*
 * Converts IPv4 prefix lengths and netmasks into each other: 24 gives 0xFFFFFF00, whose 24 leading
 * ones give 24 back.
 */
#include "helper/net/validation.h"

#include <bit>

namespace quorvane::helper::net {

uint32_t netmaskFromPrefix(unsigned prefix) {
    return static_cast<uint32_t>(0xFFFFFFFFull << ((32u - prefix) % 32u));
}

uint8_t prefixFromNetmask(uint32_t netmask) {
    return static_cast<uint8_t>(std::countl_one(netmask));
}

}  // namespace quorvane::helper::net
