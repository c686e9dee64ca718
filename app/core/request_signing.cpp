/*
 * Writes one set of parameters in two forms: a compact text for signing and an indented JSON body.
 * The two differ in layout and possibly in key order, so the signature has to be made over
 * signingString's result and not over the body's bytes.
 */
#include "request_signing.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <algorithm>
#include <vector>

namespace quorvane::app::request_signing {

QString signingString(const Parameters& parameters) {
    std::vector<QString> keys(parameters.keyBegin(), parameters.keyEnd());
    // The map's own order puts capitals first, "Zone" before "app"; this gives "app", then "Zone".
    // The stable sort leaves keys that differ only in case in map order.
    std::stable_sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
        return QString::compare(a.toLower(), b.toLower(), Qt::CaseSensitive) < 0;
    });
    QString text = QStringLiteral("{");
    for (const QString& key : keys) {
        // The text equals "{" just before the first pair, so no comma comes ahead of it. The pairs
        // a = x/y and B = 1 give {"a":"x\/y","B":"1"}.
        if (text != QLatin1StringView("{"))
            text += QLatin1Char(',');
        QString value = parameters.value(key);
        value.replace(QLatin1Char('/'), QStringLiteral("\\/"));
        text += QLatin1Char('"') + key + QStringLiteral("\":\"") + value + QLatin1Char('"');
    }
    text += QLatin1Char('}');
    // Done on the finished text, so line feeds in keys are replaced as well as those in values.
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return text;
}

QByteArray jsonBody(const Parameters& parameters) {
    QJsonObject object;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        object.insert(it.key(), it.value());
    QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // Every member is a string, so each "/" of the text stands inside a string.
    body.replace("/", "\\/");
    return body;
}

std::optional<QString> languageFor(const QString& firstPreferredLanguage) {
    // Matches anywhere in the tag and by case: "zh-Hans-CN" gives none, while "en-US" and an empty
    // tag give "EN".
    if (firstPreferredLanguage.contains(QStringLiteral("zh"), Qt::CaseSensitive))
        return std::nullopt;
    return QStringLiteral("EN");
}

namespace {

QString randomLetters(char first) {
    QString out;
    out.reserve(32);
    for (int i = 0; i < 32; ++i) {
        // bounded(26) yields 0 to 25, so 'a' + 25 = 'z' is the last letter reached.
        out += QChar(first + static_cast<char>(QRandomGenerator::system()->bounded(26)));
    }
    return out;
}

}  // namespace

QString randomLowerLetters32() {
    return randomLetters('a');
}
QString randomUpperLetters32() {
    return randomLetters('A');
}

}  // namespace quorvane::app::request_signing
