// The signed request body of the account service: the text that "sign" authenticates, the JSON
// body, and the "language" rule.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

namespace quorvane::app::request_signing {

using Parameters = QMap<QString, QString>;

// The signed text: the keys in the order of their lower-case forms, each pair written as
// "key":"value" between "{" and "}", "/" in values written as "\/", and every line feed as "\n".
QString signingString(const Parameters& parameters);

// The body: one pretty-printed JSON object of string members, "/" escaped as "\/".
QByteArray jsonBody(const Parameters& parameters);

// "EN" unless the first preferred language tag contains "zh"; then no "language" is sent.
std::optional<QString> languageFor(const QString& firstPreferredLanguage);

// 32 random lower-case letters from the system's random source.
QString randomLowerLetters32();
// 32 random capital letters.
QString randomUpperLetters32();

}  // namespace quorvane::app::request_signing
