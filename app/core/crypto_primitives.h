// Byte-level cryptography under the string helpers: HMAC-SHA256 and AES-128 (CBC or ECB),
// over OpenSSL's EVP interfaces.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace quorvane::app::crypto {

// HMAC-SHA256 (RFC 2104) of message under key; 32 bytes. A key of length zero is allowed.
QByteArray hmacSha256(QByteArrayView key, QByteArrayView message);

enum class CipherDirection { Encrypt, Decrypt };

// AES-128 over data with a 16-byte key. With an IV (16 bytes) the mode is CBC, without one ECB.
// With pkcs7 the padding is added on encryption and checked and removed on decryption; without it
// the data must be a whole number of blocks. No result when the cipher fails (bad padding, wrong
// sizes).
std::optional<QByteArray> aes128(CipherDirection direction, QByteArrayView key,
                                 std::optional<QByteArrayView> iv, QByteArrayView data, bool pkcs7);

}  // namespace quorvane::app::crypto
