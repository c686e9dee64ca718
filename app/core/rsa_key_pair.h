// The application's RSA key pair for the session request: 1024 bits, exponent 65537. The public
// key travels as the base64 body of its SubjectPublicKeyInfo PEM; the session values come back
// encrypted to it with PKCS#1 v1.5 padding, in blocks of the key's size.
#pragma once

#include <openssl/types.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace quorvane::app {

class RsaKeyPair {
 public:
    // Makes a key for generate(): a new EVP_PKEY the pair then owns, or null on failure.
    using Generator = std::function<EVP_PKEY*()>;
    // The 1024-bit RSA key with exponent 65537.
    static EVP_PKEY* generateRsaKey();

    explicit RsaKeyPair(Generator generator = generateRsaKey);
    ~RsaKeyPair();
    RsaKeyPair(RsaKeyPair&&) noexcept;
    RsaKeyPair& operator=(RsaKeyPair&&) noexcept;

    // Makes a new pair; on failure the earlier pair and texts stay and false is returned.
    bool generate();
    bool hasKey() const;
    // The PEM text between its marker lines: a newline, the base64 lines, a newline; empty
    // without a key.
    QString publicKeyBase64() const;
    // publicKeyBase64 without its first and last character; empty without a key.
    QString publicKeyText() const;

    // Strict base64 in, each key-sized block decrypted; nothing when the text is not strict
    // base64, when any block fails, or when the result is not UTF-8. Empty input gives nothing.
    std::optional<QByteArray> decrypt(const QString& base64) const;

    // Encrypts data to this pair's public key in blocks of at most size - 11 bytes (tests and
    // peers).
    std::optional<QByteArray> encryptForTest(const QByteArray& data) const {
        return publicEncrypt(data);
    }

    // The whole PEM texts: the public key (SubjectPublicKeyInfo) and the private key (PKCS#8,
    // unencrypted; kept in memory only). Empty without a key, or without its private half.
    QString publicKeyPem() const;
    QString privateKeyPem() const;
    // A pair that holds only the public key of a PEM text; without a key when it does not parse.
    static RsaKeyPair fromPublicKeyPem(const QString& pem);
    bool hasPrivateKey() const;

    // Raw RSA with PKCS#1 v1.5 padding, block by block (size - 11 bytes of input per block for
    // the two encryptions, whole key-sized blocks for the two decryptions). Nothing when any
    // block fails, when the needed half of the key is missing, or for empty input.
    std::optional<QByteArray> publicEncrypt(const QByteArray& data) const;
    std::optional<QByteArray> privateDecrypt(const QByteArray& data) const;
    // The signature-type padding: what the private key encrypts, the public key decrypts.
    std::optional<QByteArray> privateEncrypt(const QByteArray& data) const;
    std::optional<QByteArray> publicDecrypt(const QByteArray& data) const;

 private:
    struct Key;
    enum class Operation { PublicEncrypt, PrivateDecrypt, PrivateEncrypt, PublicDecrypt };
    std::optional<QByteArray> run(Operation operation, const QByteArray& data) const;

    Generator generator_;
    std::unique_ptr<Key> key_;
    QString publicKeyBase64_;
};

}  // namespace quorvane::app
