// The application's user defaults: a few preferences and the stored-credential entries, under
// keys exactly as the application names them. Every implementation is safe to use from any thread.
#pragma once

#include <QString>
#include <QVariant>

namespace quorvane::app {

class UserDefaults {
 public:
    virtual ~UserDefaults() = default;

    // The value under key, or an invalid QVariant when there is none.
    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;

    // The value as text; the empty text when absent.
    QString string(const QString& key) const { return value(key).toString(); }
    bool boolValue(const QString& key) const { return value(key).toBool(); }
};

}  // namespace quorvane::app
