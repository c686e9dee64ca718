// The 39-byte prefix that wraps every datagram sent through a relay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tunnel {

constexpr std::size_t kRelayPrefixBytes = 39;
constexpr std::size_t kRelayProofBytes = 8;

struct RelayTarget {
    std::int64_t session_num;
    std::uint32_t host;  // IPv4 address, host order
    std::int32_t port;   // written as its low 16 bits, big-endian
};

// Writes the prefix for datagram: session_num least significant byte first, 0F 00 6F 00 0D,
// the marker FF C8 64 0C, the host's four octets, the port, and MD5(datagram || proof).
// Returns false only when the digest fails.
bool write_relay_prefix(std::span<std::uint8_t, kRelayPrefixBytes> out, const RelayTarget& target,
                        std::span<const std::uint8_t> datagram,
                        std::span<const std::uint8_t, kRelayProofBytes> proof);

}  // namespace tunnel
