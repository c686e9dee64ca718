#include "single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace quorvane::ui {

namespace {

// A real folder (not a link to one) owned by this user, open to nobody else.
bool isOwnPrivateFolder(const QString& path) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

}  // namespace

SingleInstance::SingleInstance(const QString& directory) {
    if (directory.isEmpty())
        return;
    lockPath_ = directory + QStringLiteral("/Quorvane.lock");
    socketPath_ = directory + QStringLiteral("/Quorvane.reopen");
    lock_ = std::make_unique<QLockFile>(lockPath_);
    // A held lock never goes stale by age; only a dead holder frees it.
    lock_->setStaleLockTime(0);
}

QString SingleInstance::defaultRuntimeDirectory() {
    return privateDirectory(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::homePath());
}

QString SingleInstance::privateDirectory(const QString& runtimeDirectory,
                                         const QString& homeDirectory) {
    if (!runtimeDirectory.isEmpty() && isOwnPrivateFolder(runtimeDirectory))
        return runtimeDirectory;
    if (homeDirectory.isEmpty())
        return {};
    const QString state = homeDirectory + QStringLiteral("/.local/state");
    QDir().mkpath(state);
    const QString own = state + QStringLiteral("/quorvane");
    ::mkdir(QFile::encodeName(own).constData(), 0700);  // an existing one is checked below
    return isOwnPrivateFolder(own) ? own : QString();
}

bool SingleInstance::tryLock() {
    if (!lock_)
        return true;
    if (lock_->tryLock(0))
        return true;
    // A folder where no lock can be made does not stop the program; only a running holder does.
    return lock_->error() != QLockFile::LockFailedError;
}

QString SingleInstance::alertMessage(const QString& applicationName) {
    return QStringLiteral("%1 %2").arg(applicationName, QStringLiteral("已经在运行了"));
}

QString SingleInstance::alertInformativeText() {
    return QStringLiteral(
        "这个程序会自动退出\nIt is already running and does not answer; this copy "
        "quits.");
}

SingleInstance::Outcome SingleInstance::deduplicateRunningInstances(const QString& applicationName,
                                                                    const Alert& showAlert) {
    if (tryLock()) {
        if (lock_) {
            reopen_ = std::make_unique<ReopenServer>();
            reopen_->listen(socketPath_);
        }
        return Outcome::FirstCopy;
    }
    if (askRunningCopyToShow(socketPath_))
        return Outcome::RunningCopyShown;
    if (showAlert)
        showAlert(alertMessage(applicationName), alertInformativeText());
    return Outcome::RunningCopyUnreachable;
}

void SingleInstance::setReopenHandler(std::function<void()> handler) {
    if (reopen_)
        reopen_->setHandler(std::move(handler));
}

}  // namespace quorvane::ui
