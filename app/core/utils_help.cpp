/*
 * Turns text into keyed hashes, or into block-cipher ciphertext and back. Text becomes UTF-8
 * bytes, the key text and IV are fitted to the cipher's block, and ciphertext travels as base64.
 * AES and DES share encryptString and decryptString and differ only in the cipher function and
 * block size passed in; hmacHex serves both hashes in the same way.
 */
#include "utils_help.h"

#include "crypto_primitives.h"
#include "text_codec.h"

namespace quorvane::app {

namespace {

// These sizes double as key lengths: AES-128 takes 16 key bytes and DES takes 8.
constexpr qsizetype kAesBlock = 16;
constexpr qsizetype kDesBlock = 8;

using BlockCipher = std::optional<QByteArray> (*)(crypto::CipherDirection, QByteArrayView,
                                                  std::optional<QByteArrayView>, QByteArrayView,
                                                  bool);

// The first min(size, n) bytes of bytes over a buffer of size zero bytes.
QByteArray zeroPadded(const QByteArray& bytes, qsizetype size) {
    // With size 4, "ab" gives 'a', 'b', 0, 0 and "abcdef" gives "abcd". The cut counts bytes, so
    // it may split a multi-byte UTF-8 character.
    QByteArray out(size, '\0');
    std::copy_n(bytes.constData(), std::min(size, bytes.size()), out.data());
    return out;
}

// The returned view points into storage, so that buffer must outlive the cipher call. A missing IV
// stays missing, but an empty one becomes a block of zero bytes, which selects a different mode.
std::optional<QByteArrayView> ivView(const std::optional<QByteArray>& iv, qsizetype size,
                                     QByteArray& storage) {
    if (!iv)
        return std::nullopt;
    storage = zeroPadded(*iv, size);
    return QByteArrayView(storage);
}

QString hmacHex(QByteArray (*mac)(QByteArrayView, QByteArrayView), const QString& message,
                const QString& key) {
    QByteArray keyBytes = key.toUtf8();
    // Only the key ends at its first NUL byte; the message is hashed whole.
    const qsizetype nul = keyBytes.indexOf('\0');
    if (nul >= 0)
        keyBytes.truncate(nul);
    return QString::fromLatin1(mac(keyBytes, message.toUtf8()).toHex());
}

// The string rules shared by the AES and DES pairs: key text and IV cut or zero-padded to the
// cipher's block, PKCS#7, base64 ciphertext.
std::optional<QString> encryptString(BlockCipher cipher, qsizetype block, const QString& plain,
                                     const QString& keyText, const std::optional<QByteArray>& iv) {
    QByteArray ivStorage;
    // The temporaries behind the key and text views live until this whole expression ends, so the
    // cipher reads valid memory.
    const auto sealed =
        cipher(crypto::CipherDirection::Encrypt, zeroPadded(keyText.toUtf8(), block),
               ivView(iv, block, ivStorage), plain.toUtf8(), true);
    if (!sealed)
        return std::nullopt;
    return QString::fromLatin1(sealed->toBase64());
}

QString decryptString(BlockCipher cipher, qsizetype block, const QString& base64,
                      const QString& keyText, const std::optional<QByteArray>& iv) {
    // Line breaks and other foreign characters are skipped here, whereas yl_Decode refuses them.
    const QByteArray cipherText = text::decodeBase64Lenient(base64.toLatin1());
    QByteArray ivStorage;
    const auto plain = cipher(crypto::CipherDirection::Decrypt, zeroPadded(keyText.toUtf8(), block),
                              ivView(iv, block, ivStorage), cipherText, true);
    if (!plain)
        return {};
    // An encrypted empty text also gives the empty text, so an empty result does not prove a
    // failure.
    return text::decodeUtf8(*plain).value_or(QString());
}

}  // namespace

QString UtilsHelp::yl_hmacSHA256(const QString& message, const QString& key) {
    return hmacHex(crypto::hmacSha256, message, key);
}

QString UtilsHelp::yl_hmacSHA1(const QString& message, const QString& key) {
    return hmacHex(crypto::hmacSha1, message, key);
}

// Follows the key rule of encryptString and decryptString, so the bytes match the key the AES pair
// uses.
QByteArray UtilsHelp::cipherKey(const QString& keyText) {
    return zeroPadded(keyText.toUtf8(), kAesBlock);
}

std::optional<QString> UtilsHelp::aesEncryptString(const QString& plain, const QString& keyText,
                                                   const std::optional<QByteArray>& iv) {
    return encryptString(crypto::aes128, kAesBlock, plain, keyText, iv);
}

QString UtilsHelp::aesDecryptString(const QString& base64, const QString& keyText,
                                    const std::optional<QByteArray>& iv) {
    return decryptString(crypto::aes128, kAesBlock, base64, keyText, iv);
}

std::optional<QString> UtilsHelp::desEncryptString(const QString& plain, const QString& keyText,
                                                   const std::optional<QByteArray>& iv) {
    return encryptString(crypto::des, kDesBlock, plain, keyText, iv);
}

QString UtilsHelp::desDecryptString(const QString& base64, const QString& keyText,
                                    const std::optional<QByteArray>& iv) {
    return decryptString(crypto::des, kDesBlock, base64, keyText, iv);
}

QString UtilsHelp::yl_Decode(const QString& base64, const QString& keyText) {
    if (!keyText.isEmpty())
        return {};
    // Characters outside Latin-1 cannot be base64; make them fail the strict check.
    for (QChar c : base64) {
        if (c.unicode() > 0x7f)
            return {};
    }
    const auto bytes = text::decodeBase64Strict(base64.toLatin1());
    if (!bytes)
        return {};
    return text::decodeUtf8(*bytes).value_or(QString());
}

}  // namespace quorvane::app
