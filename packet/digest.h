// HMAC-SHA256 and MD5 over OpenSSL EVP, as the packet library and its binding use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tunnel {

constexpr std::size_t kHmacSha256Bytes = 32;
constexpr std::size_t kMd5Bytes = 16;

// HMAC (RFC 2104) with SHA-256; a key longer than the 64-byte block is hashed first.
// Returns false only when the crypto library fails.
bool hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                 std::uint8_t (&out)[kHmacSha256Bytes]);

// The same as 64 lower-case hexadecimal digits, high nibble first; empty on failure.
std::string hmac_sha256_hex(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// MD5 (RFC 1321) of the concatenation of up to two parts, on a digest context kept per thread
// (the crypto library still makes one small state block per call). Returns false only when the
// crypto library fails.
bool md5(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
         std::uint8_t (&out)[kMd5Bytes]);

}  // namespace tunnel
