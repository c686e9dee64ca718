// One running copy per user: a lock file in the user's runtime folder, held for the life of the
// process. The lock of a copy that died is taken over (QLockFile checks the holder's process).
#pragma once

#include <QLockFile>
#include <QString>

#include <functional>
#include <memory>

namespace quorvane::ui {

class SingleInstance {
 public:
    // The lock file of this application in runtimeDirectory.
    explicit SingleInstance(const QString& runtimeDirectory);
    // The user's runtime folder ($XDG_RUNTIME_DIR, or Qt's fallback).
    static QString defaultRuntimeDirectory();

    // Takes the lock; false only when another running copy holds it (a lock that cannot be made
    // at all lets this copy run unguarded).
    bool tryLock();
    QString lockPath() const { return path_; }

    // The alert's texts: "<name> 已经在运行了" and "这个程序会自动退出".
    static QString alertMessage(const QString& applicationName);
    static QString alertInformativeText();

    // Takes the lock or, when another copy runs, shows the alert (through showAlert, modal) and
    // answers false: the caller then quits without touching anything else.
    using Alert = std::function<void(const QString& message, const QString& informative)>;
    bool deduplicateRunningInstances(const QString& applicationName, const Alert& showAlert);

 private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

}  // namespace quorvane::ui
