/*
 * Computes HMACs and runs block ciphers through OpenSSL's EVP calls. The public HMAC functions
 * differ only in the digest name they pass to one shared routine, and aes128 only picks the mode
 * before handing over to runBlockCipher, which works with whichever EVP_CIPHER it is given. Calls
 * share no changing state, as a cipher run creates and frees its own context. An HMAC failure
 * shows as an empty array, a cipher failure as no value.
 */
#include "crypto_primitives.h"

#include <openssl/evp.h>

#include <memory>

namespace quorvane::app::crypto {

namespace {

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

QByteArray hmac(const char* digest, QByteArrayView key, QByteArrayView message) {
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t outLength = 0;
    // A zero-length key still needs a valid pointer for the provider.
    static const unsigned char emptyKey[1] = {0};
    const void* keyData = key.isEmpty() ? static_cast<const void*>(emptyKey) : key.data();
    // An empty view may hold a null pointer, so the message gets a stand-by byte too; its length
    // is still passed as 0.
    static const unsigned char emptyMessage[1] = {0};
    const unsigned char* messageData =
        message.isEmpty() ? emptyMessage : reinterpret_cast<const unsigned char*>(message.data());
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, digest, nullptr, keyData,
                  static_cast<size_t>(key.size()), messageData, static_cast<size_t>(message.size()),
                  out, sizeof out, &outLength) == nullptr) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(outLength));
}

}  // namespace

QByteArray hmacSha256(QByteArrayView key, QByteArrayView message) {
    return hmac("SHA256", key, message);
}

QByteArray hmacSha1(QByteArrayView key, QByteArrayView message) {
    return hmac("SHA1", key, message);
}

std::optional<QByteArray> aes128(CipherDirection direction, QByteArrayView key,
                                 std::optional<QByteArrayView> iv, QByteArrayView data,
                                 bool pkcs7) {
    return runBlockCipher(iv ? EVP_aes_128_cbc() : EVP_aes_128_ecb(), direction, key, iv, data,
                          pkcs7);
}

std::optional<QByteArray> runBlockCipher(const EVP_CIPHER* cipher, CipherDirection direction,
                                         QByteArrayView key, std::optional<QByteArrayView> iv,
                                         QByteArrayView data, bool pkcs7) {
    // EVP_CipherInit_ex2 takes bare pointers without lengths, so a short key or IV would be read
    // past its end. For AES-128 in CBC mode both must be 16 bytes.
    if (cipher == nullptr || key.size() != EVP_CIPHER_get_key_length(cipher) ||
        (iv && iv->size() != EVP_CIPHER_get_iv_length(cipher))) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    const int encrypt = direction == CipherDirection::Encrypt ? 1 : 0;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    const auto* ivBytes = iv ? reinterpret_cast<const unsigned char*>(iv->data()) : nullptr;
    if (EVP_CipherInit_ex2(ctx.get(), cipher, keyBytes, ivBytes, encrypt, nullptr) != 1) {
        return std::nullopt;
    }
    // Padding is a setting of the initialised context, so it comes after the init call and before
    // the first data.
    if (EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7 ? 1 : 0) != 1)
        return std::nullopt;

    // Encryption with padding can add up to one block. With AES, 20 bytes reserve 36: the update
    // writes 16, the final call 16 more, and truncate cuts the uninitialised rest to leave 32.
    QByteArray out(data.size() + EVP_CIPHER_get_block_size(cipher), Qt::Uninitialized);
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int finalWritten = 0;
    static const unsigned char emptyInput[1] = {0};
    const auto* in =
        data.isEmpty() ? emptyInput : reinterpret_cast<const unsigned char*>(data.data());
    if (EVP_CipherUpdate(ctx.get(), outBytes, &written, in, static_cast<int>(data.size())) != 1) {
        return std::nullopt;
    }
    // Wrong padding on decryption, or an incomplete last block when padding is off, shows up only
    // here; the bytes already written are then discarded with the buffer.
    if (EVP_CipherFinal_ex(ctx.get(), outBytes + written, &finalWritten) != 1) {
        return std::nullopt;
    }
    out.truncate(written + finalWritten);
    return out;
}

}  // namespace quorvane::app::crypto
