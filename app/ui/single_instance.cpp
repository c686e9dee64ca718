#include "single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace quorvane::ui {

SingleInstance::SingleInstance(const QString& runtimeDirectory)
    : path_(runtimeDirectory + QStringLiteral("/Quorvane.lock")),
      lock_(std::make_unique<QLockFile>(path_)) {
    // A held lock never goes stale by age; only a dead holder frees it.
    lock_->setStaleLockTime(0);
}

QString SingleInstance::defaultRuntimeDirectory() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

bool SingleInstance::tryLock() {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    if (lock_->tryLock(0))
        return true;
    // A folder where no lock can be made does not stop the program; only a running holder does.
    return lock_->error() != QLockFile::LockFailedError;
}

QString SingleInstance::alertMessage(const QString& applicationName) {
    return QStringLiteral("%1 %2").arg(applicationName, QStringLiteral("已经在运行了"));
}

QString SingleInstance::alertInformativeText() {
    return QStringLiteral("这个程序会自动退出");
}

bool SingleInstance::deduplicateRunningInstances(const QString& applicationName,
                                                 const Alert& showAlert) {
    if (tryLock())
        return true;
    if (showAlert)
        showAlert(alertMessage(applicationName), alertInformativeText());
    return false;
}

}  // namespace quorvane::ui
