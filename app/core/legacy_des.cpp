// Single DES through OpenSSL's legacy provider, kept in a library context of its own: loading the
// legacy provider into the default context would offer its old algorithms to every other user of
// libcrypto in the process.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "crypto_primitives.h"

namespace quorvane::app::crypto {

namespace {

// The context, its provider and the two ciphers, made once and kept for the life of the process.
struct LegacyDes {
    OSSL_LIB_CTX* context = nullptr;
    OSSL_PROVIDER* legacy = nullptr;
    EVP_CIPHER* cbc = nullptr;
    EVP_CIPHER* ecb = nullptr;

    LegacyDes() {
        context = OSSL_LIB_CTX_new();
        legacy = context != nullptr ? OSSL_PROVIDER_load(context, "legacy") : nullptr;
        if (legacy == nullptr) {
            return;
        }
        cbc = EVP_CIPHER_fetch(context, "DES-CBC", nullptr);
        ecb = EVP_CIPHER_fetch(context, "DES-ECB", nullptr);
    }
    ~LegacyDes() {
        EVP_CIPHER_free(cbc);
        EVP_CIPHER_free(ecb);
        if (legacy != nullptr) {
            OSSL_PROVIDER_unload(legacy);
        }
        OSSL_LIB_CTX_free(context);
    }
    LegacyDes(const LegacyDes&) = delete;
    LegacyDes& operator=(const LegacyDes&) = delete;
};

const LegacyDes& legacyDes() {
    static const LegacyDes instance;
    return instance;
}

}  // namespace

std::optional<QByteArray> des(CipherDirection direction, QByteArrayView key,
                              std::optional<QByteArrayView> iv, QByteArrayView data, bool pkcs7) {
    const LegacyDes& legacy = legacyDes();
    return runBlockCipher(iv ? legacy.cbc : legacy.ecb, direction, key, iv, data, pkcs7);
}

}  // namespace quorvane::app::crypto
