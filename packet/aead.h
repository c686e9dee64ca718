// AEAD_CHACHA20_POLY1305 (RFC 8439) on caller buffers, without heap allocation per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tunnel {

constexpr std::size_t kAeadKeyBytes = 32;
constexpr std::size_t kAeadNonceBytes = 12;
constexpr std::size_t kAeadTagBytes = 16;

// Seals length bytes of in into out (out may equal in) and writes the 16-byte tag to tag.
// Returns false only when the crypto library fails.
bool aead_seal(const std::uint8_t* key, const std::uint8_t* nonce,
               std::span<const std::uint8_t> aad, const std::uint8_t* in, std::size_t length,
               std::uint8_t* out, std::uint8_t* tag);

// Checks tag over the length bytes of ciphertext at in (constant-time comparison) and only then
// writes the plaintext to out (out may equal in). On false out is untouched.
bool aead_open(const std::uint8_t* key, const std::uint8_t* nonce,
               std::span<const std::uint8_t> aad, const std::uint8_t* in, std::size_t length,
               const std::uint8_t* tag, std::uint8_t* out);

// The ChaCha20 output of one key and nonce: the Poly1305 key (block 0) and the key stream that
// encrypts a message's first kBytes bytes (blocks 1 on). Every message sealed under that key and
// nonce uses the same blocks, so where they serve many messages the blocks are computed once and
// each seal or open costs one XOR and one Poly1305 pass. As secret as the key.
struct AeadKeyStream {
    static constexpr std::size_t kBytes = 16384;
    bool ready = false;
    std::uint8_t mac_key[kAeadKeyBytes] = {};
    std::uint8_t bytes[kBytes] = {};
};

// Computes stream for key and nonce; false, with stream not ready, when the crypto library fails.
bool aead_prepare(const std::uint8_t* key, const std::uint8_t* nonce, AeadKeyStream& stream);

// aead_seal and aead_open with the stream prepared for key and nonce. A message longer than the
// stream, or a stream that is not ready, takes the path that computes the blocks.
bool aead_seal(const AeadKeyStream& stream, const std::uint8_t* key, const std::uint8_t* nonce,
               std::span<const std::uint8_t> aad, const std::uint8_t* in, std::size_t length,
               std::uint8_t* out, std::uint8_t* tag);
bool aead_open(const AeadKeyStream& stream, const std::uint8_t* key, const std::uint8_t* nonce,
               std::span<const std::uint8_t> aad, const std::uint8_t* in, std::size_t length,
               const std::uint8_t* tag, std::uint8_t* out);

}  // namespace tunnel
