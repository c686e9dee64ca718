// Session cipher handles and the per-packet seal and open of the C interface.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "aead.h"
#include "byte_order.h"
#include "cipher_state.h"
#include "route_filter.h"
#include "tunnel.h"
#include "utf8.h"

namespace {

constexpr std::uint8_t kKindWithState = 9;
// The length of an IPv4 header without options; it also keeps the read of the destination address
// in tunnel_encrypt within the packet.
constexpr std::uint32_t kMinIpv4Packet = 20;
constexpr std::uint32_t kMaxIpv4Packet = 65535;

// Returned when memory runs out, so that tunnel_new never gives null; tunnel_free skips it.
_Hander stateless_fallback = {0, nullptr};

_Hander* new_stateless() {
    _Hander* handle = new (std::nothrow) _Hander{0, nullptr};
    return handle ? handle : &stateless_fallback;
}

// Null for a handle without state and for one whose algorithm or nonce length does not fit, so
// both callers need a single test before they use the key stream.
const tunnel::CipherState* sealing_state(const _Hander* handle) {
    const auto* state = static_cast<const tunnel::CipherState*>(handle->state);
    return state && state->seals() ? state : nullptr;
}

}  // namespace

// A null argument, invalid UTF-8 or a key that is not exactly 32 bytes gives a handle without
// state. Another algorithm or nonce length still gives one with state, but seals() is then false
// and the handle neither seals nor opens.
extern "C" _Hander* tunnel_new(const char* algorithm, const char* key, const char* nonce) {
    if (!algorithm || !key || !nonce) {
        std::fputs("------ new param is null\n", stdout);
        return new_stateless();
    }
    const std::size_t algorithm_length = std::strlen(algorithm);
    const std::size_t key_length = std::strlen(key);
    const std::size_t nonce_length = std::strlen(nonce);
    if (!tunnel_utf8_valid(algorithm, algorithm_length) || !tunnel_utf8_valid(key, key_length) ||
        !tunnel_utf8_valid(nonce, nonce_length) || key_length != tunnel::kAeadKeyBytes)
        return new_stateless();

    auto* state = new (std::nothrow) tunnel::CipherState;
    _Hander* handle = new (std::nothrow) _Hander{kKindWithState, state};
    // Either allocation may have failed alone; deleting the null one does nothing.
    if (!state || !handle) {
        delete state;
        delete handle;
        return &stateless_fallback;
    }
    state->chacha20 = std::strcmp(algorithm, "chacha20") == 0;
    state->nonce_length = nonce_length;
    std::memcpy(state->key, key, tunnel::kAeadKeyBytes);
    if (nonce_length == tunnel::kAeadNonceBytes)
        std::memcpy(state->nonce, nonce, tunnel::kAeadNonceBytes);
    // Should the crypto library fail here, each packet computes its blocks instead.
    if (state->seals())
        tunnel::aead_prepare(state->key, state->nonce, state->stream);
    return handle;
}

extern "C" void tunnel_free(_Hander* handle) {
    if (!handle || handle == &stateless_fallback)
        return;
    auto* state = static_cast<tunnel::CipherState*>(handle->state);
    if (state) {
        // The state holds the key and the key stream. OPENSSL_cleanse is used because a plain
        // memset just before delete may be dropped as a dead store.
        OPENSSL_cleanse(state, sizeof *state);
        delete state;
    }
    delete handle;
}

// Returns the sealed length, 0 for a null argument or a failed seal, -1 for anything that is not
// an IPv4 packet of 20 to 65535 bytes, or the route filter's own nonzero answer. In the last two
// cases *output_length is not written. output needs room for length + 16 bytes: a 100-byte packet
// gives 116.
extern "C" int32_t tunnel_encrypt(const _Hander* handle, const uint8_t* packet, uint32_t length,
                                  uint8_t* output, uint32_t* output_length) {
    if (!handle || !packet || !output || !output_length) {
        std::fputs("encrypt param is null\n", stdout);
        return 0;
    }
    if (length < kMinIpv4Packet || length > kMaxIpv4Packet || (packet[0] >> 4) != 4)
        return -1;
    // Bytes 16 to 19 of an IPv4 header are the destination address.
    const int filtered = tunnel::route_filter(tunnel_load_be32(packet + 16));
    if (filtered != 0)
        return filtered;
    const tunnel::CipherState* state = sealing_state(handle);
    if (!state || !tunnel::aead_seal(state->stream, state->key, state->nonce, {}, packet, length,
                                     output, output + length)) {
        *output_length = 0;
        return 0;
    }
    *output_length = length + tunnel::kAeadTagBytes;
    return static_cast<int32_t>(length + tunnel::kAeadTagBytes);
}

// The result shows only in *output_length, where 0 means a refused payload as well as an empty
// plaintext. A null argument leaves it unwritten.
extern "C" void tunnel_decrypt(const _Hander* handle, const uint8_t* payload, uint32_t length,
                               uint8_t* output, uint32_t* output_length) {
    if (!handle || !payload || !output || !output_length)
        return;
    const tunnel::CipherState* state = sealing_state(handle);
    if (!state || length < tunnel::kAeadTagBytes) {
        *output_length = 0;
        return;
    }
    // Cannot wrap, since shorter payloads have returned above. A 116-byte payload is 100 bytes of
    // ciphertext with its tag at offset 100.
    const uint32_t plain_length = length - static_cast<uint32_t>(tunnel::kAeadTagBytes);
    if (!tunnel::aead_open(state->stream, state->key, state->nonce, {}, payload, plain_length,
                           payload + plain_length, output)) {
        *output_length = 0;
        return;
    }
    *output_length = plain_length;
}
