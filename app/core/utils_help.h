// Text-in, text-out cryptography of the application: HMAC-SHA256 and HMAC-SHA1 as lower-case
// hexadecimal, AES-128 and single DES of texts with base64 ciphertexts. Stateless; callable from
// any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace quorvane::app {

class UtilsHelp {
 public:
    UtilsHelp() = delete;

    // HMAC-SHA256 of the message's UTF-8 bytes under the key's UTF-8 bytes up to its first NUL;
    // 64 lower-case hexadecimal characters.
    static QString yl_hmacSHA256(const QString& message, const QString& key);
    // The same with HMAC-SHA1: 40 lower-case hexadecimal characters.
    static QString yl_hmacSHA1(const QString& message, const QString& key);

    // AES-128 with PKCS#7 padding: CBC under the given IV (first 16 bytes, zero-padded), ECB
    // without one. The key is the key text's first 16 UTF-8 bytes, zero-padded. Base64 result, or
    // nothing when the cipher fails.
    static std::optional<QString> aesEncryptString(const QString& plain, const QString& keyText,
                                                   const std::optional<QByteArray>& iv);
    // The reverse: lenient base64 in, the plain text out, or the empty text on any failure.
    static QString aesDecryptString(const QString& base64, const QString& keyText,
                                    const std::optional<QByteArray>& iv);

    // The AES pair's rules with single DES: 8-byte key and IV made the same way, 8-byte blocks.
    // Nothing (encryption) or the empty text (decryption) when the cipher is unavailable.
    static std::optional<QString> desEncryptString(const QString& plain, const QString& keyText,
                                                   const std::optional<QByteArray>& iv);
    static QString desDecryptString(const QString& base64, const QString& keyText,
                                    const std::optional<QByteArray>& iv);

    // With an empty key, strict base64 decoding to UTF-8 text; with any other key, or on any
    // failure, the empty text.
    static QString yl_Decode(const QString& base64, const QString& keyText);

    // The 16-byte AES key made from a key text.
    static QByteArray cipherKey(const QString& keyText);
};

}  // namespace quorvane::app
