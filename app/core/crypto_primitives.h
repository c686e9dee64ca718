// Byte-level cryptography under the string helpers: HMAC-SHA256, HMAC-SHA1, AES-128 and single
// DES (CBC or ECB), over OpenSSL's EVP interfaces.
#pragma once

#include <openssl/types.h>
#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace quorvane::app::crypto {

// HMAC-SHA256 (RFC 2104) of message under key; 32 bytes. A key of length zero is allowed.
QByteArray hmacSha256(QByteArrayView key, QByteArrayView message);
// HMAC-SHA1 (RFC 2104) of message under key; 20 bytes.
QByteArray hmacSha1(QByteArrayView key, QByteArrayView message);

enum class CipherDirection { Encrypt, Decrypt };

// AES-128 over data with a 16-byte key. With an IV (16 bytes) the mode is CBC, without one ECB.
// With pkcs7 the padding is added on encryption and checked and removed on decryption; without it
// the data must be a whole number of blocks. No result when the cipher fails (bad padding, wrong
// sizes).
std::optional<QByteArray> aes128(CipherDirection direction, QByteArrayView key,
                                 std::optional<QByteArrayView> iv, QByteArrayView data, bool pkcs7);

// Single DES, as aes128 with an 8-byte key, an 8-byte IV and 8-byte blocks. The cipher comes from
// OpenSSL's legacy provider, loaded into a library context of its own so that the rest of the
// process keeps the default provider alone. No result when that provider is missing.
std::optional<QByteArray> des(CipherDirection direction, QByteArrayView key,
                              std::optional<QByteArrayView> iv, QByteArrayView data, bool pkcs7);

// Runs one block cipher over data: key and IV (when given) must be the cipher's sizes. The output
// buffer holds the input length plus one block.
std::optional<QByteArray> runBlockCipher(const EVP_CIPHER* cipher, CipherDirection direction,
                                         QByteArrayView key, std::optional<QByteArrayView> iv,
                                         QByteArrayView data, bool pkcs7);

}  // namespace quorvane::app::crypto
