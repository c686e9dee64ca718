// Strict text conversions shared by the account-service client and the string helpers.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace quorvane::app::text {

// The bytes as UTF-8 text, or nothing when they are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

// Standard base64 (RFC 4648) that skips every character outside the alphabet.
QByteArray decodeBase64Lenient(const QByteArray& text);

// Standard base64 with "=" padding and no character outside the alphabet; nothing otherwise.
std::optional<QByteArray> decodeBase64Strict(const QByteArray& text);

}  // namespace quorvane::app::text
