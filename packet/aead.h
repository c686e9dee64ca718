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

}  // namespace tunnel
