// User defaults in an INI file readable only by its owner (mode 0600). A key is always one key:
// "/" and "\" inside it do not make groups, so any user name can serve as a key.
#pragma once

#include <QMutex>
#include <QSettings>
#include <memory>

#include "user_defaults.h"

namespace quorvane::app {

class SettingsUserDefaults final : public UserDefaults {
 public:
    explicit SettingsUserDefaults(const QString& filePath);

    // The application's own file, ~/.config/Quorvane/Quorvane.conf; made on first use.
    static std::shared_ptr<UserDefaults> standard();

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

    QString filePath() const { return path_; }

    // The key under which QSettings stores a key of ours.
    static QString escapedKey(const QString& key);

 private:
    void persist();

    QString path_;
    mutable QMutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace quorvane::app
