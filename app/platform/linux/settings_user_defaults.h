// User defaults in an INI file readable only by its owner (mode 0600). A key is always one key:
// "/" and "\" inside it do not make groups, so any user name can serve as a key.
//
// The file is used only where nobody else can have put it: its folder and the file itself must not
// be links and must belong to the running user (the effective uid), and the folder must be closed
// to group and other writes. Otherwise a warning is logged and the values are kept in memory for
// this run: nothing is read from or written to that place, and nothing there is chmod-ed or
// chown-ed. The folder is held open from the check on and the file is reached through that
// descriptor (/proc/self/fd), so a folder renamed or replaced after the check is never followed;
// the file is checked again before every write, and from a failed check on the values stay in
// memory and the file is not written again. Only the running user and root can change what is
// inside such a folder.
//
// Every member is safe to call from any thread (one lock).
#pragma once

#include <QHash>
#include <QMutex>
#include <QSettings>
#include <memory>

#include "user_defaults.h"

namespace quorvane::app {

class SettingsUserDefaults final : public UserDefaults {
 public:
    explicit SettingsUserDefaults(const QString& filePath);
    ~SettingsUserDefaults() override;
    SettingsUserDefaults(const SettingsUserDefaults&) = delete;
    SettingsUserDefaults& operator=(const SettingsUserDefaults&) = delete;

    // The application's own file, ~/.config/Quorvane/Quorvane.conf; made on first use.
    static std::shared_ptr<UserDefaults> standard();

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

    QString filePath() const { return path_; }
    // True while the values go to the file; false once they are kept in memory only.
    bool persistent() const;

    // The key under which QSettings stores a key of ours.
    static QString escapedKey(const QString& key);

 private:
    // Opens the folder and checks it and the file; false with the reason when they are unfit.
    bool openPlace(QString& why);
    // The open folder and the file in it pass the checks; a missing file is made afresh (0600).
    bool checkPlace(QString& why) const;
    // Logs why and copies what the file held so far into memory; the file is not written again.
    void keepInMemory(const QString& why);
    // Lets a write go to the file only while its place is safe; the lock is held.
    bool writesToFile();

    QString path_;
    QByteArray fileName_;  // the file's name inside its folder
    int folder_ = -1;      // the folder, open from the check on until this object ends
    mutable QMutex mutex_;
    std::unique_ptr<QSettings> settings_;  // the file, through folder_
    bool onFile_ = false;                  // false: the values are in memory_ only
    QHash<QString, QVariant> memory_;      // the values in memory mode, by escaped key
};

}  // namespace quorvane::app
