// What a handle with cipher state holds. Fixed when the handle is made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aead.h"

namespace tunnel {

struct CipherState {
    bool chacha20 = false;  // the algorithm text was exactly "chacha20"
    std::size_t nonce_length = 0;
    std::uint8_t key[kAeadKeyBytes] = {};
    std::uint8_t nonce[kAeadNonceBytes] = {};  // the nonce's bytes when it has 12
    // Neither the key nor the nonce ever changes, so every packet uses the same key stream.
    AeadKeyStream stream;

    // Sealing and opening need "chacha20" and a 12-byte nonce.
    bool seals() const { return chacha20 && nonce_length == kAeadNonceBytes; }
};

}  // namespace tunnel
