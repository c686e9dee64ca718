#include "utils_help.h"

#include "crypto_primitives.h"
#include "text_codec.h"

namespace quorvane::app {

namespace {

constexpr qsizetype kAesBlock = 16;

QByteArray cipherIv(const QByteArray& iv) {
    QByteArray out(kAesBlock, '\0');
    const qsizetype n = std::min(kAesBlock, iv.size());
    std::copy_n(iv.constData(), n, out.data());
    return out;
}

std::optional<QByteArrayView> ivView(const std::optional<QByteArray>& iv, QByteArray& storage) {
    if (!iv)
        return std::nullopt;
    storage = cipherIv(*iv);
    return QByteArrayView(storage);
}

}  // namespace

QString UtilsHelp::yl_hmacSHA256(const QString& message, const QString& key) {
    QByteArray keyBytes = key.toUtf8();
    const qsizetype nul = keyBytes.indexOf('\0');
    if (nul >= 0)
        keyBytes.truncate(nul);
    const QByteArray mac = crypto::hmacSha256(keyBytes, message.toUtf8());
    return QString::fromLatin1(mac.toHex());
}

QByteArray UtilsHelp::cipherKey(const QString& keyText) {
    QByteArray out(kAesBlock, '\0');
    const QByteArray bytes = keyText.toUtf8();
    std::copy_n(bytes.constData(), std::min(kAesBlock, bytes.size()), out.data());
    return out;
}

std::optional<QString> UtilsHelp::aesEncryptString(const QString& plain, const QString& keyText,
                                                   const std::optional<QByteArray>& iv) {
    QByteArray ivStorage;
    const auto sealed = crypto::aes128(crypto::CipherDirection::Encrypt, cipherKey(keyText),
                                       ivView(iv, ivStorage), plain.toUtf8(), true);
    if (!sealed)
        return std::nullopt;
    return QString::fromLatin1(sealed->toBase64());
}

QString UtilsHelp::aesDecryptString(const QString& base64, const QString& keyText,
                                    const std::optional<QByteArray>& iv) {
    const QByteArray cipherText = text::decodeBase64Lenient(base64.toLatin1());
    QByteArray ivStorage;
    const auto plain = crypto::aes128(crypto::CipherDirection::Decrypt, cipherKey(keyText),
                                      ivView(iv, ivStorage), cipherText, true);
    if (!plain)
        return {};
    return text::decodeUtf8(*plain).value_or(QString());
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
