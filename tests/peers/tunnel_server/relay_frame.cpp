/*
 * Checks the frame in front of a relayed datagram and reports the first field that differs, or
 * returns a view of the datagram behind it. The fields lie at bytes 0-7 (session), 8-12 (header),
 * 13-16 (marker), 17-20 (address), 21-22 (port) and 23-38 (proof). The proof comes last, so a
 * frame with another fault costs no hashing.
 */
#include "relay_frame.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace tunnel_peer {
namespace {

constexpr std::array<std::uint8_t, 4> kHeaderFields{0x0F, 0x00, 0x6F, 0x00};
constexpr std::array<std::uint8_t, 4> kMarker{0xFF, 0xC8, 0x64, 0x0C};

// Does no bounds check of its own; the caller must know that offset plus the expected length lies
// within the frame.
bool equal_at(ByteView frame, std::size_t offset, std::span<const std::uint8_t> expected) {
    return std::equal(expected.begin(), expected.end(), frame.begin() + offset);
}

std::uint64_t read_le64(ByteView bytes) {
    std::uint64_t value = 0;
    // Runs from byte 7 down to byte 0, so 01 02 followed by six zeros gives 0x0201.
    for (std::size_t i = 8; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

// The inner datagram is hashed before the constant, and swapping the two would change the digest.
// The unique_ptr frees the context on every return.
std::optional<Md5Digest> relay_proof(ByteView inner, const RelayProofConstant& constant) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    Md5Digest digest{};
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), inner.data(), inner.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), constant.data(), constant.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

RelayCheck check_relay_frame(ByteView frame, const RelayExpectation& expected) {
    // All the fixed offsets read below rely on this check.
    if (frame.size() < kRelayFrameSize)
        return {RelayFault::too_short, {}};
    if (read_le64(frame.subspan(0, 8)) != expected.session)
        return {RelayFault::session, {}};
    // Byte 12 is the low byte of the header length 00 0D.
    if (!equal_at(frame, 8, kHeaderFields) || frame[12] != 0x0D)
        return {RelayFault::header, {}};
    if (!equal_at(frame, 13, kMarker))
        return {RelayFault::marker, {}};
    if (!equal_at(frame, 17, expected.server_address))
        return {RelayFault::server_address, {}};
    // Bytes 1F 90 give 0x1F90, which is port 8080.
    const auto port = static_cast<std::uint16_t>((frame[21] << 8) | frame[22]);
    if (port != expected.server_port)
        return {RelayFault::server_port, {}};
    // Shares the frame's storage, so it lasts no longer than the caller's buffer. A frame of
    // exactly 39 bytes leaves it empty, and the proof then covers the constant alone.
    ByteView inner = frame.subspan(kRelayFrameSize);
    auto proof = relay_proof(inner, expected.proof_constant);
    // A digest that could not be computed counts as a mismatch, so no frame passes unproved.
    if (!proof || !equal_at(frame, 23, *proof))
        return {RelayFault::proof, {}};
    return {RelayFault::none, inner};
}

const char* relay_fault_text(RelayFault fault) {
    switch (fault) {
        case RelayFault::none:
            return "ok";
        case RelayFault::too_short:
            return "shorter than a relay frame";
        case RelayFault::session:
            return "session identifier differs";
        case RelayFault::header:
            return "frame header fields differ";
        case RelayFault::marker:
            return "relay marker differs";
        case RelayFault::server_address:
            return "server address differs";
        case RelayFault::server_port:
            return "server port differs";
        case RelayFault::proof:
            return "proof does not match";
    }
    // Reached only for a value outside the enumerators.
    return "unknown fault";
}

}  // namespace tunnel_peer
