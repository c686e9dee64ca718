/*
 * Decodes bytes and base64 into text or raw bytes. The strict functions answer malformed input
 * with nothing, while the lenient one drops what it cannot use. Both base64 decoders share one
 * alphabet test.
 */
#include "text_codec.h"

#include <QStringDecoder>

namespace quorvane::app::text {

namespace {

bool isBase64Letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error instead of a remainder held for the
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return result;
}

QByteArray decodeBase64Lenient(const QByteArray& text) {
    QByteArray kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (isBase64Letter(c) || c == '=')
            kept.append(c);
    }
    // Padding only counts at the end; drop any that stands inside the text.
    QByteArray letters;
    letters.reserve(kept.size());
    for (char c : kept) {
        if (c != '=')
            letters.append(c);
    }
    // Qt's decoder does not need the padding, so the trailing signs can go as well.
    return QByteArray::fromBase64(letters);
}

std::optional<QByteArray> decodeBase64Strict(const QByteArray& text) {
    // Padded base64 comes in groups of four; the empty text passes and gives empty bytes, not
    // nothing.
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '=') {
            ++padding;
            continue;
        }
        // A letter after a padding sign fails: "QQ==" passes, "Q=Q=" does not.
        if (padding > 0 || !isBase64Letter(c))
            return std::nullopt;
    }
    if (padding > 2)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return decoded.decoded;
}

}  // namespace quorvane::app::text
