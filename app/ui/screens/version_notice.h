// Whether the account service offers a newer version of the application, and where to get it.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace quorvane::ui {

// Compares two dotted version texts field by field as numbers: "1.1.10" is newer than "1.1.3",
// "1.2" newer than "1.1.3". A missing field counts as 0; a field reads its leading digits (none
// read 0). Answers a negative number, 0 or a positive number as a is older, equal or newer.
int compareVersions(const QString& a, const QString& b);

struct VersionNotice {
    QString serverVersion;
    QUrl url;  // an https address with a host
};

// The notice for a version-check answer against the application's own version: only when the
// answer's "ok" is true, its "version" is newer and its "url" is an https address.
std::optional<VersionNotice> versionNoticeFor(const QJsonObject& answer, const QString& mine);

// An https address with a host, or nothing.
std::optional<QUrl> httpsUrl(const QString& text);

}  // namespace quorvane::ui
