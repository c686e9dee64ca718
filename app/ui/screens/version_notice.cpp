/*
 * Decides whether a version-check answer deserves a notice. The tests form a chain, and the first
 * that fails yields nothing: the answer must be ok, its version newer, its address usable. The
 * comparison and the address test keep no state and can be used alone.
 */
#include "version_notice.h"

#include <QStringList>

#include <limits>

namespace quorvane::ui {
namespace {

// The field's leading decimal digits as a number (saturating), 0 when it has none.
qulonglong fieldNumber(const QString& field) {
    qulonglong value = 0;
    for (QChar c : field) {
        if (c < u'0' || c > u'9')
            break;
        const qulonglong digit = static_cast<qulonglong>(c.unicode() - u'0');
        // Tested before multiplying, as the result would wrap: with a 64-bit maximum of
        // 18446744073709551615, 1844674407370955161 can still take a 5 but not a 6.
        if (value > (std::numeric_limits<qulonglong>::max() - digit) / 10)
            return std::numeric_limits<qulonglong>::max();
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

int compareVersions(const QString& a, const QString& b) {
    const QStringList left = a.trimmed().split(u'.');
    const QStringList right = b.trimmed().split(u'.');
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        // So "1.2" equals "1.2.0", and also "1.2-beta", whose second field reads 2.
        const qulonglong l = i < left.size() ? fieldNumber(left[i]) : 0;
        const qulonglong r = i < right.size() ? fieldNumber(right[i]) : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

std::optional<QUrl> httpsUrl(const QString& text) {
    // Strict mode makes malformed text invalid instead of correcting it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<VersionNotice> versionNoticeFor(const QJsonObject& answer, const QString& mine) {
    const QJsonValue ok = answer.value(QStringLiteral("ok"));
    // Accepts true or a non-zero number; a string such as "true" counts as false.
    const bool isOk = ok.isBool() ? ok.toBool() : (ok.isDouble() && ok.toDouble() != 0);
    const QString server = answer.value(QStringLiteral("version")).toString();
    if (!isOk || server.isEmpty() || compareVersions(server, mine) <= 0)
        return std::nullopt;
    const auto url = httpsUrl(answer.value(QStringLiteral("url")).toString());
    if (!url)
        return std::nullopt;
    return VersionNotice{server, *url};
}

}  // namespace quorvane::ui
