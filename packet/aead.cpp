#include "aead.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace tunnel {
namespace {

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
    return length % 16 == 0 || EVP_MAC_update(mac, zeros, 16 - length % 16);
}

void store_le64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i, v >>= 8)
        p[i] = static_cast<std::uint8_t>(v);
}

// The Poly1305 tag of RFC 8439 section 2.8 over aad and ciphertext. Leaves the stream context
// positioned at block 1, ready to decrypt.
bool compute_tag(ThreadContexts& ctx, const std::uint8_t* key, const std::uint8_t* nonce,
                 std::span<const std::uint8_t> aad, const std::uint8_t* ciphertext,
                 std::size_t length, std::uint8_t (&tag)[kAeadTagBytes]) {
    std::uint8_t iv[16] = {};  // 32-bit block counter 0, little-endian, then the nonce
    std::memcpy(iv + 4, nonce, kAeadNonceBytes);
    std::uint8_t block0[kBlock] = {};
    std::uint8_t lengths[16];
    std::size_t tag_length = 0;
    bool ok = EVP_EncryptInit_ex2(ctx.stream(), nullptr, key, iv, nullptr) &&
              cipher_update(ctx.stream(), block0, kBlock, block0) &&
              EVP_MAC_init(ctx.mac(), block0, 32, nullptr);
    OPENSSL_cleanse(block0, sizeof block0);
    store_le64(lengths, aad.size());
    store_le64(lengths + 8, length);
    ok = ok && mac_padded(ctx.mac(), aad.data(), aad.size()) &&
         mac_padded(ctx.mac(), ciphertext, length) &&
         EVP_MAC_update(ctx.mac(), lengths, sizeof lengths) &&
         EVP_MAC_final(ctx.mac(), tag, &tag_length, sizeof tag);
    return ok && tag_length == kAeadTagBytes;
}

}  // namespace

bool aead_seal(const std::uint8_t* key, const std::uint8_t* nonce,
               std::span<const std::uint8_t> aad, const std::uint8_t* in, std::size_t length,
               std::uint8_t* out, std::uint8_t* tag) {
    ThreadContexts& ctx = contexts();
    int written = 0;
    if (!ctx.ready() || !EVP_EncryptInit_ex2(ctx.seal(), nullptr, key, nonce, nullptr))
        return false;
    for (std::size_t done = 0; done < aad.size();) {
        const int part = static_cast<int>(aad.size() - done < kChunk ? aad.size() - done : kChunk);
        if (!EVP_EncryptUpdate(ctx.seal(), nullptr, &written, aad.data() + done, part))
            return false;
        done += static_cast<std::size_t>(part);
    }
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
    if (CRYPTO_memcmp(expected, tag, kAeadTagBytes) != 0)
        return false;
    return cipher_update(ctx.stream(), in, length, out);
}

}  // namespace tunnel
