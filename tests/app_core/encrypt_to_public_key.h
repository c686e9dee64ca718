// What the account service does with the session values: encrypts text (PKCS#1 v1.5) to the
// public key whose base64 body the controller sent as "mtls". Empty when the key does not load.
#pragma once

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <QByteArray>
#include <QString>

namespace quorvane::app::testing {

inline QString encryptTo(const QString& mtls, const QByteArray& text) {
    const QByteArray der = QByteArray::fromBase64(mtls.toLatin1());
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, der.size());
    if (!key)
        return {};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    QByteArray out(EVP_PKEY_get_size(key), '\0');
    size_t length = static_cast<size_t>(out.size());
    const bool ok = ctx && EVP_PKEY_encrypt_init(ctx) > 0 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                    EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                                     reinterpret_cast<const unsigned char*>(text.constData()),
                                     static_cast<size_t>(text.size())) > 0;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok ? QString::fromLatin1(out.left(static_cast<qsizetype>(length)).toBase64())
              : QString();
}

}  // namespace quorvane::app::testing
