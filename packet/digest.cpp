/*
 * Computes HMAC-SHA256 and MD5 through OpenSSL and reports a library failure as false or as an
 * empty string. The MAC uses a one-shot call, and its hexadecimal form is built on top of that.
 * MD5 instead reuses a context and a fetched algorithm that each thread keeps until it ends.
 */
#include "digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace tunnel {
namespace {

// One reusable digest context per thread, so that the per-datagram MD5 does not allocate.
class Md5Context {
 public:
    // Either pointer may be null, for instance when no loaded provider offers MD5; md5() tests
    // both before use.
    Md5Context() : ctx_(EVP_MD_CTX_new()), md_(EVP_MD_fetch(nullptr, "MD5", nullptr)) {}
    ~Md5Context() {
        EVP_MD_CTX_free(ctx_);
        EVP_MD_free(md_);
    }
    // A copy would free the same two pointers a second time.
    Md5Context(const Md5Context&) = delete;
    Md5Context& operator=(const Md5Context&) = delete;

    EVP_MD_CTX* ctx() const { return ctx_; }
    const EVP_MD* md() const { return md_; }

 private:
    EVP_MD_CTX* ctx_;
    EVP_MD* md_;
};

}  // namespace

bool hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                 std::uint8_t (&out)[kHmacSha256Bytes]) {
    std::size_t written = 0;
    // A null key pointer is refused by the MAC even for length 0.
    static const std::uint8_t empty = 0;
    const std::uint8_t* key_bytes = key.empty() ? &empty : key.data();
    const std::uint8_t* data_bytes = data.empty() ? &empty : data.data();
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_bytes, key.size(), data_bytes,
                   data.size(), out, sizeof out, &written))
        return false;
    return written == kHmacSha256Bytes;
}

std::string hmac_sha256_hex(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::uint8_t mac[kHmacSha256Bytes];
    if (!hmac_sha256(key, data, mac))
        return {};
    std::string hex(2 * kHmacSha256Bytes, '0');
    for (std::size_t i = 0; i < kHmacSha256Bytes; ++i) {
        // The byte 0xA7 becomes "a7".
        hex[2 * i] = kDigits[mac[i] >> 4];
        hex[2 * i + 1] = kDigits[mac[i] & 0x0F];
    }
    return hex;
}

bool md5(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
         std::uint8_t (&out)[kMd5Bytes]) {
    thread_local Md5Context context;
    unsigned int written = 0;
    if (!context.ctx() || !context.md())
        return false;
    // Starts the reused context afresh, so input left by a call that failed halfway does not reach
    // this digest.
    if (!EVP_DigestInit_ex2(context.ctx(), context.md(), nullptr))
        return false;
    // An empty part is skipped together with its possibly null pointer. No separator goes between
    // the parts: "ab" with "c" hashes like "a" with "bc".
    if (!first.empty() && !EVP_DigestUpdate(context.ctx(), first.data(), first.size()))
        return false;
    if (!second.empty() && !EVP_DigestUpdate(context.ctx(), second.data(), second.size()))
        return false;
    if (!EVP_DigestFinal_ex(context.ctx(), out, &written))
        return false;
    return written == kMd5Bytes;
}

}  // namespace tunnel
