/*
 * Seals and opens packets with ChaCha20-Poly1305 on OpenSSL contexts kept per thread. Sealing from
 * a key runs the combined cipher; opening computes the tag with separate ChaCha20 and Poly1305
 * contexts and decrypts only after it matches. aead_prepare() generates the key stream of one key
 * and nonce ahead of time, and the overloads that take it merely XOR and authenticate, falling
 * back to the plain functions when it is not ready or too short. The contexts carry state between
 * calls, so each operation sets its key again before using one.
 */
#include "aead.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace tunnel {
namespace {

// Longer inputs are fed in parts: 1610612736 bytes go as 1073741823 and then 536870913.
constexpr std::size_t kChunk = INT_MAX / 2;  // EVP update lengths are int
constexpr std::size_t kBlock = 64;           // ChaCha20 block

// Algorithms fetched once per process.
struct Algorithms {
    EVP_CIPHER* aead = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    EVP_CIPHER* stream = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
    EVP_MAC* poly1305 = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    ~Algorithms() {
        EVP_CIPHER_free(aead);
        EVP_CIPHER_free(stream);
        EVP_MAC_free(poly1305);
    }
};

const Algorithms& algorithms() {
    // A function-local static is initialised once even when several threads arrive together.
    static const Algorithms instance;
    return instance;
}

// Contexts made once per thread and re-keyed for every packet: re-keying a context that already
// has its cipher does not allocate.
class ThreadContexts {
 public:
    ThreadContexts() {
        const Algorithms& algs = algorithms();
        seal_ = EVP_CIPHER_CTX_new();
        stream_ = EVP_CIPHER_CTX_new();
        mac_ = algs.poly1305 ? EVP_MAC_CTX_new(algs.poly1305) : nullptr;
        // The ciphers are set here without a key, which is why later init calls pass a null cipher
        // and supply only key and nonce. If anything is missing, ready_ stays false for the life
        // of the thread and the seal, open and prepare functions that need these contexts return
        // false.
        ready_ = seal_ && stream_ && mac_ && algs.aead && algs.stream &&
                 EVP_EncryptInit_ex2(seal_, algs.aead, nullptr, nullptr, nullptr) &&
                 EVP_EncryptInit_ex2(stream_, algs.stream, nullptr, nullptr, nullptr);
    }
    ~ThreadContexts() {
        EVP_CIPHER_CTX_free(seal_);
        EVP_CIPHER_CTX_free(stream_);
        EVP_MAC_CTX_free(mac_);
    }
    ThreadContexts(const ThreadContexts&) = delete;
    ThreadContexts& operator=(const ThreadContexts&) = delete;

    bool ready() const { return ready_; }
    EVP_CIPHER_CTX* seal() const { return seal_; }
    EVP_CIPHER_CTX* stream() const { return stream_; }
    EVP_MAC_CTX* mac() const { return mac_; }

 private:
    EVP_CIPHER_CTX* seal_ = nullptr;
    EVP_CIPHER_CTX* stream_ = nullptr;
    EVP_MAC_CTX* mac_ = nullptr;
    bool ready_ = false;
};

ThreadContexts& contexts() {
    thread_local ThreadContexts instance;
    return instance;
}

bool cipher_update(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::size_t length,
                   std::uint8_t* out) {
    while (length > 0) {
        const int part = static_cast<int>(length < kChunk ? length : kChunk);
        int written = 0;
        // A stream cipher returns as many bytes as it takes, so a different count is treated as
        // failure.
        if (!EVP_EncryptUpdate(ctx, out, &written, in, part) || written != part)
            return false;
        in += part;
        out += part;
        length -= static_cast<std::size_t>(part);
    }
    return true;
}

bool mac_padded(EVP_MAC_CTX* mac, const std::uint8_t* data, std::size_t length) {
    static const std::uint8_t zeros[16] = {};
    if (length > 0 && !EVP_MAC_update(mac, data, length))
        return false;
    // Zeros fill up the last 16-byte block: 20 bytes get 12 more, while 32 bytes or an empty input
    // get none.
    return length % 16 == 0 || EVP_MAC_update(mac, zeros, 16 - length % 16);
}

void store_le64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i, v >>= 8)
        p[i] = static_cast<std::uint8_t>(v);
}

// The Poly1305 tag of RFC 8439 section 2.8 over aad and ciphertext under mac_key.
bool poly1305_tag(EVP_MAC_CTX* mac, const std::uint8_t* mac_key, std::span<const std::uint8_t> aad,
                  const std::uint8_t* ciphertext, std::size_t length,
                  std::uint8_t (&tag)[kAeadTagBytes]) {
    // The real lengths close the MAC input, so data that ends in zeros cannot pass for padding.
    // With 12 bytes of aad and 100 of ciphertext, the first half starts with 0x0c and the second
    // with 0x64.
    std::uint8_t lengths[16];
    std::size_t tag_length = 0;
    store_le64(lengths, aad.size());
    store_le64(lengths + 8, length);
    return EVP_MAC_init(mac, mac_key, kAeadKeyBytes, nullptr) &&
           mac_padded(mac, aad.data(), aad.size()) && mac_padded(mac, ciphertext, length) &&
           EVP_MAC_update(mac, lengths, sizeof lengths) &&
           EVP_MAC_final(mac, tag, &tag_length, sizeof tag) && tag_length == kAeadTagBytes;
}

// Positions the stream context at block 0 of key and nonce.
bool start_stream(ThreadContexts& ctx, const std::uint8_t* key, const std::uint8_t* nonce) {
    std::uint8_t iv[16] = {};  // 32-bit block counter 0, little-endian, then the nonce
    std::memcpy(iv + 4, nonce, kAeadNonceBytes);
    // The null cipher keeps the one chosen at construction; the new key and iv restart the stream,
    // whatever the previous packet left behind.
    return EVP_EncryptInit_ex2(ctx.stream(), nullptr, key, iv, nullptr);
}

// The tag over aad and ciphertext. Leaves the stream context positioned at block 1, ready to
// decrypt.
bool compute_tag(ThreadContexts& ctx, const std::uint8_t* key, const std::uint8_t* nonce,
                 std::span<const std::uint8_t> aad, const std::uint8_t* ciphertext,
                 std::size_t length, std::uint8_t (&tag)[kAeadTagBytes]) {
    // Encrypting zeros in place yields the raw key stream, whose first bytes are the one-time
    // Poly1305 key. All 64 bytes are consumed although the key needs fewer, because the payload's
    // key stream begins at block 1.
    std::uint8_t block0[kBlock] = {};
    const bool ok = start_stream(ctx, key, nonce) &&
                    cipher_update(ctx.stream(), block0, kBlock, block0) &&
                    poly1305_tag(ctx.mac(), block0, aad, ciphertext, length, tag);
    // The one-time key is wiped on failure as well as on success.
    OPENSSL_cleanse(block0, sizeof block0);
    return ok;
}

// out = in XOR stream, word by word; out may equal in.
void xor_stream(const std::uint8_t* in, const std::uint8_t* stream, std::size_t length,
                std::uint8_t* out) {
    std::size_t i = 0;
    // Whole words first, single bytes after: for 20 bytes, two words cover 0 to 15 and the last
    // loop covers 16 to 19. memcpy() allows unaligned buffers, and each word is loaded before its
    // place is overwritten.
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::uint64_t key;
        std::memcpy(&word, in + i, 8);
        std::memcpy(&key, stream + i, 8);
        word ^= key;
        std::memcpy(out + i, &word, 8);
    }
    for (; i < length; ++i)
        out[i] = static_cast<std::uint8_t>(in[i] ^ stream[i]);
}

// A payload of exactly kBytes still fits; one byte more takes the fallback.
bool uses_stream(const AeadKeyStream& stream, std::size_t length) {
    return stream.ready && length <= AeadKeyStream::kBytes;
}

}  // namespace

bool aead_seal(const std::uint8_t* key, const std::uint8_t* nonce,
               std::span<const std::uint8_t> aad, const std::uint8_t* in, std::size_t length,
               std::uint8_t* out, std::uint8_t* tag) {
    ThreadContexts& ctx = contexts();
    int written = 0;
    if (!ctx.ready() || !EVP_EncryptInit_ex2(ctx.seal(), nullptr, key, nonce, nullptr))
        return false;
    // A null output tells EVP that the bytes are additional data, which must all be given before
    // the payload. Empty aad skips the loop.
    for (std::size_t done = 0; done < aad.size();) {
        const int part = static_cast<int>(aad.size() - done < kChunk ? aad.size() - done : kChunk);
        if (!EVP_EncryptUpdate(ctx.seal(), nullptr, &written, aad.data() + done, part))
            return false;
        done += static_cast<std::size_t>(part);
    }
    // The order matters: the tag can be fetched only after the final call has completed it.
    return cipher_update(ctx.seal(), in, length, out) &&
           EVP_EncryptFinal_ex(ctx.seal(), out + length, &written) &&
           EVP_CIPHER_CTX_ctrl(ctx.seal(), EVP_CTRL_AEAD_GET_TAG, kAeadTagBytes, tag) > 0;
}

bool aead_open(const std::uint8_t* key, const std::uint8_t* nonce,
               std::span<const std::uint8_t> aad, const std::uint8_t* in, std::size_t length,
               const std::uint8_t* tag, std::uint8_t* out) {
    ThreadContexts& ctx = contexts();
    std::uint8_t expected[kAeadTagBytes];
    if (!ctx.ready() || !compute_tag(ctx, key, nonce, aad, in, length, expected))
        return false;
    // The comparison takes the same time wherever the tags differ. On a mismatch out has not been
    // written.
    if (CRYPTO_memcmp(expected, tag, kAeadTagBytes) != 0)
        return false;
    // Continues from block 1, where compute_tag() left the stream context; using that context in
    // between would garble the plaintext.
    return cipher_update(ctx.stream(), in, length, out);
}

bool aead_prepare(const std::uint8_t* key, const std::uint8_t* nonce, AeadKeyStream& stream) {
    static const std::uint8_t zeros[kBlock] = {};
    ThreadContexts& ctx = contexts();
    // Cleared first and set only at the end, so a failed preparation leaves a stream that
    // uses_stream() rejects.
    stream.ready = false;
    bool ok = ctx.ready() && start_stream(ctx, key, nonce);
    std::uint8_t block0[kBlock] = {};
    ok = ok && cipher_update(ctx.stream(), zeros, kBlock, block0);
    std::memcpy(stream.mac_key, block0, sizeof stream.mac_key);
    OPENSSL_cleanse(block0, sizeof block0);
    // Block 0 is already spent on the MAC key, so bytes starts at block 1. Each pass writes a full
    // 64 bytes, so kBytes must be a multiple of 64.
    for (std::size_t done = 0; ok && done < AeadKeyStream::kBytes; done += kBlock)
        ok = cipher_update(ctx.stream(), zeros, kBlock, stream.bytes + done);
    stream.ready = ok;
    return ok;
}

// The stream must have been prepared from this same key and nonce, which are used here only by the
// fallback. One stream may seal only one payload, since a second would repeat the key stream.
bool aead_seal(const AeadKeyStream& stream, const std::uint8_t* key, const std::uint8_t* nonce,
               std::span<const std::uint8_t> aad, const std::uint8_t* in, std::size_t length,
               std::uint8_t* out, std::uint8_t* tag) {
    if (!uses_stream(stream, length))
        return aead_seal(key, nonce, aad, in, length, out, tag);
    ThreadContexts& ctx = contexts();
    if (!ctx.ready())
        return false;
    std::uint8_t computed[kAeadTagBytes];
    xor_stream(in, stream.bytes, length, out);
    // The tag covers the ciphertext, so the XOR has to come first and the MAC reads out, not in.
    if (!poly1305_tag(ctx.mac(), stream.mac_key, aad, out, length, computed))
        return false;
    std::memcpy(tag, computed, kAeadTagBytes);
    return true;
}

bool aead_open(const AeadKeyStream& stream, const std::uint8_t* key, const std::uint8_t* nonce,
               std::span<const std::uint8_t> aad, const std::uint8_t* in, std::size_t length,
               const std::uint8_t* tag, std::uint8_t* out) {
    if (!uses_stream(stream, length))
        return aead_open(key, nonce, aad, in, length, tag, out);
    ThreadContexts& ctx = contexts();
    std::uint8_t expected[kAeadTagBytes];
    // The MAC reads the ciphertext before the XOR below can overwrite it, which lets out equal in.
    if (!ctx.ready() || !poly1305_tag(ctx.mac(), stream.mac_key, aad, in, length, expected) ||
        CRYPTO_memcmp(expected, tag, kAeadTagBytes) != 0)
        return false;
    xor_stream(in, stream.bytes, length, out);
    return true;
}

}  // namespace tunnel
