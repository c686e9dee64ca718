/*
 * Wraps writes and reads on a QJsonObject so that a missing value or key has a defined outcome.
 */
#include "wmz_safe_set_remove.h"

namespace quorvane::app::WMZSafeSetRemove {

void setValueOrRemove(QJsonObject& dictionary, const QString& key, const QJsonValue& value) {
    // JSON null is not undefined: here it is stored as an entry, while safeSetValue ignores it.
    if (value.isUndefined()) {
        dictionary.remove(key);
    } else {
        dictionary.insert(key, value);
    }
}

void safeSetValue(QJsonObject& dictionary, const QString& key, const QJsonValue& value) {
    if (!value.isUndefined() && !value.isNull()) {
        dictionary.insert(key, value);
    }
}

QJsonValue safeValue(const QJsonObject& dictionary, const std::optional<QString>& key) {
    if (!key) {
        return QJsonValue(QJsonValue::Undefined);
    }
    return dictionary.value(*key);
}

}  // namespace quorvane::app::WMZSafeSetRemove
