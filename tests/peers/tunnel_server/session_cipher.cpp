/*
 * Seals and opens packets with libsodium's IETF ChaCha20-Poly1305. create() is the one way to get
 * a usable object, and it starts the library before seal() or open() can run.
 */
#include "session_cipher.h"

#include <sodium.h>

#include <algorithm>

namespace tunnel_peer {

std::optional<SessionCipher> SessionCipher::create(std::string_view key, std::string_view nonce) {
    // The header writes the sizes as plain numbers; these checks stop the build if they ever
    // differ from the library's.
    static_assert(kKeySize == crypto_aead_chacha20poly1305_ietf_KEYBYTES);
    static_assert(kNonceSize == crypto_aead_chacha20poly1305_ietf_NPUBBYTES);
    static_assert(kTagSize == crypto_aead_chacha20poly1305_ietf_ABYTES);
    if (key.size() != kKeySize || nonce.size() != kNonceSize)
        return std::nullopt;
    // Repeated calls are harmless: sodium_init() gives 1 when already started, and only a negative
    // result is a failure.
    if (sodium_init() < 0)
        return std::nullopt;
    SessionCipher cipher;
    std::transform(key.begin(), key.end(), cipher.key_.begin(),
                   [](char c) { return static_cast<std::uint8_t>(c); });
    std::transform(nonce.begin(), nonce.end(), cipher.nonce_.begin(),
                   [](char c) { return static_cast<std::uint8_t>(c); });
    return cipher;
}

Bytes SessionCipher::seal(ByteView packet) const {
    // The ciphertext is as long as the packet, so 100 bytes become 116 with the tag.
    Bytes out(packet.size() + kTagSize);
    unsigned long long length = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &length, packet.data(), packet.size(),
                                              nullptr, 0, nullptr, nonce_.data(), key_.data());
    out.resize(length);
    return out;
}

std::optional<Bytes> SessionCipher::open(ByteView payload) const {
    // Without this check the unsigned subtraction below would wrap to a huge size. A payload of
    // exactly 16 bytes passes and opens to an empty packet.
    if (payload.size() < kTagSize)
        return std::nullopt;
    Bytes out(payload.size() - kTagSize);
    unsigned long long length = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &length, nullptr, payload.data(),
                                                  payload.size(), nullptr, 0, nonce_.data(),
                                                  key_.data()) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

}  // namespace tunnel_peer
