#include "settings_user_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace quorvane::app {

namespace {

constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;
constexpr QFileDevice::Permissions kPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes the directory (0700 where it is new) and the file (0600) before QSettings touches them,
// so the file is never readable by others, not even for a moment.
void prepareFile(const QString& path) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir(dir).exists()) {
        QDir().mkpath(dir);
        ::chmod(QFile::encodeName(dir).constData(), S_IRWXU);
    }
    const QByteArray native = QFile::encodeName(path);
    const int fd =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd >= 0) {
        ::fchmod(fd, kFileMode);
        ::close(fd);
    }
}

}  // namespace

SettingsUserDefaults::SettingsUserDefaults(const QString& filePath) : path_(filePath) {
    prepareFile(path_);
    settings_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
}

std::shared_ptr<UserDefaults> SettingsUserDefaults::standard() {
    static const std::shared_ptr<UserDefaults> instance = [] {
        const QString base =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        return std::make_shared<SettingsUserDefaults>(base +
                                                      QStringLiteral("/Quorvane/Quorvane.conf"));
    }();
    return instance;
}

QString SettingsUserDefaults::escapedKey(const QString& key) {
    QString out;
    out.reserve(key.size());
    for (QChar c : key) {
        switch (c.unicode()) {
            case '%':
                out += QStringLiteral("%25");
                break;
            case '/':
                out += QStringLiteral("%2F");
                break;
            case '\\':
                out += QStringLiteral("%5C");
                break;
            default:
                out += c;
        }
    }
    return out;
}

QVariant SettingsUserDefaults::value(const QString& key) const {
    if (key.isEmpty())
        return {};
    QMutexLocker lock(&mutex_);
    return settings_->value(escapedKey(key));
}

void SettingsUserDefaults::setValue(const QString& key, const QVariant& value) {
    if (key.isEmpty())
        return;
    QMutexLocker lock(&mutex_);
    settings_->setValue(escapedKey(key), value);
    persist();
}

void SettingsUserDefaults::remove(const QString& key) {
    if (key.isEmpty())
        return;
    QMutexLocker lock(&mutex_);
    settings_->remove(escapedKey(key));
    persist();
}

void SettingsUserDefaults::persist() {
    settings_->sync();
    QFile::setPermissions(path_, kPermissions);
}

}  // namespace quorvane::app
