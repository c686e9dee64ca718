// The session's ChaCha20-Poly1305 with its one key and one nonce, used for every packet in both
// directions, without additional data. Backed by libsodium.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "wire.h"

namespace tunnel_peer {

class SessionCipher {
 public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;

    // Key and nonce are the session texts taken byte for byte; nothing unless they are 32 and
    // 12 bytes long or the cipher library cannot start.
    static std::optional<SessionCipher> create(std::string_view key, std::string_view nonce);

    // Ciphertext followed by the 16-byte tag.
    Bytes seal(ByteView packet) const;

    // The packet, or nothing when the payload is shorter than a tag or the tag does not match.
    std::optional<Bytes> open(ByteView payload) const;

 private:
    SessionCipher() = default;

    std::array<std::uint8_t, kKeySize> key_{};
    std::array<std::uint8_t, kNonceSize> nonce_{};
};

}  // namespace tunnel_peer
