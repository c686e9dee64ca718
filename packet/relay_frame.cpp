/*
 * Builds the prefix that goes before a relayed datagram, computing the digest first and then
 * filling the caller's buffer field by field.
 */
#include "relay_frame.h"

#include <cstring>

#include "byte_order.h"
#include "digest.h"

namespace tunnel {

bool write_relay_prefix(std::span<std::uint8_t, kRelayPrefixBytes> out, const RelayTarget& target,
                        std::span<const std::uint8_t> datagram,
                        std::span<const std::uint8_t, kRelayProofBytes> proof) {
    static constexpr std::uint8_t kFixed[9] = {0x0F, 0x00, 0x6F, 0x00, 0x0D,
                                               0xFF, 0xC8, 0x64, 0x0C};
    std::uint8_t digest[kMd5Bytes];
    // Comes before the first write, so a failed digest leaves out untouched.
    if (!md5(datagram, proof, digest))
        return false;
    std::uint8_t* p = out.data();
    tunnel_store_le64(p, static_cast<std::uint64_t>(target.session_num));
    std::memcpy(p + 8, kFixed, sizeof kFixed);
    for (int i = 0; i < 4; ++i)
        p[17 + i] = static_cast<std::uint8_t>(target.host >> (24 - 8 * i));
    tunnel_store_be16(p + 21, static_cast<std::uint16_t>(target.port));
    std::memcpy(p + 23, digest, sizeof digest);
    return true;
}

}  // namespace tunnel
