// Guarded writes and reads on a JSON dictionary: an absent value (undefined) never lands in the
// dictionary, and a read without a key gives nothing.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace quorvane::app::WMZSafeSetRemove {

// Sets key to value, or removes key when value is absent.
void setValueOrRemove(QJsonObject& dictionary, const QString& key, const QJsonValue& value);
// Sets key to value only when value is neither absent nor null; otherwise nothing changes.
void safeSetValue(QJsonObject& dictionary, const QString& key, const QJsonValue& value);
// The value under key; absent (undefined) when there is no key or no such entry.
QJsonValue safeValue(const QJsonObject& dictionary, const std::optional<QString>& key);

}  // namespace quorvane::app::WMZSafeSetRemove
