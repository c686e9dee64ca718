// Checks the 39-byte frame a relay receives in front of every client datagram.
#pragma once

#include <array>
#include <cstdint>

#include "wire.h"

namespace tunnel_peer {

inline constexpr std::size_t kRelayFrameSize = 39;
using RelayProofConstant = std::array<std::uint8_t, 8>;
using Md5Digest = std::array<std::uint8_t, 16>;

// What a correct frame must carry.
struct RelayExpectation {
    std::uint64_t session = 0;                     // sent least significant byte first
    std::array<std::uint8_t, 4> server_address{};  // octets in the order written
    std::uint16_t server_port = 0;                 // sent big-endian
    RelayProofConstant proof_constant{};           // mixed into the proof, never sent
};

enum class RelayFault {
    none,
    too_short,
    session,
    header,
    marker,
    server_address,
    server_port,
    proof,
};

struct RelayCheck {
    RelayFault fault = RelayFault::none;
    ByteView inner;  // the wrapped datagram; empty unless fault is none
};

// MD5 of the inner datagram followed by the proof constant; nothing when the digest fails.
std::optional<Md5Digest> relay_proof(ByteView inner, const RelayProofConstant& constant);

RelayCheck check_relay_frame(ByteView frame, const RelayExpectation& expected);

const char* relay_fault_text(RelayFault fault);

}  // namespace tunnel_peer
