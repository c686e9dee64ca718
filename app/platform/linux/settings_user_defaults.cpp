#include "settings_user_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

namespace quorvane::app {

namespace {

Q_LOGGING_CATEGORY(lcSettings, "quorvane.settings")

constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;

QString errnoText(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// What makes a folder or a file (already known not to be a link) unfit; empty when it is fit.
QString unfitness(const struct stat& st, bool folder) {
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return folder ? QStringLiteral("the folder is not a directory")
                      : QStringLiteral("the file is not a regular file");
    if (st.st_uid != ::geteuid())
        return folder ? QStringLiteral("the folder belongs to another user")
                      : QStringLiteral("the file belongs to another user");
    if (folder && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("the folder is writable by group or others");
    return {};
}

// Why the folder could not be opened, from errno as open() left it. Opened with O_DIRECTORY and
// O_NOFOLLOW, a link (to a folder or to nothing) fails as "not a directory"; lstat tells it apart.
QString folderUnopened(const QString& folder) {
    if (errno != ELOOP && errno != ENOTDIR)
        return errnoText("the folder");
    struct stat st {};
    const bool link = errno == ELOOP || (::lstat(QFile::encodeName(folder).constData(), &st) == 0 &&
                                         S_ISLNK(st.st_mode));
    return link ? QStringLiteral("the folder is a link")
                : QStringLiteral("the folder is not a directory");
}

// Makes the folder (0700) where it is missing; its parents as QDir makes them.
void makeFolder(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), S_IRWXU) == 0 || errno != ENOENT)
        return;
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ::mkdir(native.constData(), S_IRWXU);
}

// The file inside the open folder, checked without following a link and made (0600) where it is
// missing; a file of the running user gets mode 0600 through its own descriptor.
bool prepareFile(int folder, const QByteArray& name, QString& why) {
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            why = errnoText("the file");
            return false;
        }
        const int fd = ::openat(folder, name.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (fd < 0) {
            why = errnoText("the file cannot be made");
            return false;
        }
        ::close(fd);
        return true;
    }
    if (S_ISLNK(st.st_mode)) {
        why = QStringLiteral("the file is a link");
        return false;
    }
    why = unfitness(st, false);
    if (!why.isEmpty())
        return false;
    if ((st.st_mode & 07777) != kFileMode) {
        const int fd =
            ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened {};
        if (fd >= 0 && ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev &&
            opened.st_ino == st.st_ino)
            ::fchmod(fd, kFileMode);
        if (fd >= 0)
            ::close(fd);
    }
    return true;
}

}  // namespace

SettingsUserDefaults::SettingsUserDefaults(const QString& filePath)
    : path_(filePath), fileName_(QFile::encodeName(QFileInfo(filePath).fileName())) {
    QString why;
    if (!openPlace(why)) {
        keepInMemory(why);
        return;
    }
    // QSettings reaches the file through the open folder: its reads, its lock file and its
    // temporary file renamed over the file all stay in the folder that was checked.
    const QString pinned =
        QStringLiteral("/proc/self/fd/%1/").arg(folder_) + QFile::decodeName(fileName_);
    settings_ = std::make_unique<QSettings>(pinned, QSettings::IniFormat);
    onFile_ = true;
}

SettingsUserDefaults::~SettingsUserDefaults() {
    settings_.reset();
    if (folder_ >= 0)
        ::close(folder_);
}

bool SettingsUserDefaults::openPlace(QString& why) {
    const QString folder = QFileInfo(path_).absolutePath();
    makeFolder(folder);
    folder_ = ::open(QFile::encodeName(folder).constData(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_ < 0) {
        why = folderUnopened(folder);
        return false;
    }
    if (!checkPlace(why))
        return false;
    // The path through the descriptor must lead to the folder itself (it does not without /proc).
    struct stat st {};
    struct stat pinned {};
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(folder_);
    if (::fstat(folder_, &st) != 0 || ::stat(proc.constData(), &pinned) != 0 ||
        pinned.st_dev != st.st_dev || pinned.st_ino != st.st_ino) {
        why = QStringLiteral("the folder cannot be reached through /proc/self/fd");
        return false;
    }
    return true;
}

bool SettingsUserDefaults::checkPlace(QString& why) const {
    struct stat st {};
    if (::fstat(folder_, &st) != 0) {
        why = errnoText("the folder");
        return false;
    }
    why = unfitness(st, true);
    return why.isEmpty() && prepareFile(folder_, fileName_, why);
}

void SettingsUserDefaults::keepInMemory(const QString& why) {
    qCWarning(lcSettings).noquote()
        << QStringLiteral(
               "settings file %1 is not used (%2); the settings are kept in memory "
               "for this run")
               .arg(path_, why);
    // The QSettings object stays, unused, until this object ends: it may have an update event
    // queued on its own thread, which must not find it deleted nor its path leading elsewhere.
    if (onFile_) {
        for (const QString& key : settings_->allKeys())
            memory_.insert(key, settings_->value(key));
        onFile_ = false;
    }
}

bool SettingsUserDefaults::writesToFile() {
    if (!onFile_)
        return false;
    QString why;
    if (checkPlace(why))
        return true;
    keepInMemory(why);
    return false;
}

bool SettingsUserDefaults::persistent() const {
    QMutexLocker lock(&mutex_);
    return onFile_;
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
    const QString stored = escapedKey(key);
    return onFile_ ? settings_->value(stored) : memory_.value(stored);
}

void SettingsUserDefaults::setValue(const QString& key, const QVariant& value) {
    if (key.isEmpty())
        return;
    QMutexLocker lock(&mutex_);
    const QString stored = escapedKey(key);
    if (!writesToFile()) {
        memory_.insert(stored, value);
        return;
    }
    settings_->setValue(stored, value);
    settings_->sync();
}

void SettingsUserDefaults::remove(const QString& key) {
    if (key.isEmpty())
        return;
    QMutexLocker lock(&mutex_);
    const QString stored = escapedKey(key);
    if (!writesToFile()) {
        memory_.remove(stored);
        return;
    }
    settings_->remove(stored);
    settings_->sync();
}

}  // namespace quorvane::app
