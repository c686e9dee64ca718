// One running copy per user: a lock file in a folder of the user's own, held for the life of the
// process, and beside it the socket on which the running copy is asked to show its window. The lock
// of a copy that died is taken over (QLockFile checks the holder's process). Main thread only,
// after the QApplication exists.
#pragma once

#include <QLockFile>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "reopen_channel.h"

namespace quorvane::ui {

class SingleInstance {
 public:
    // The lock and the reopen socket in directory; an empty directory guards nothing.
    explicit SingleInstance(const QString& directory);
    // The user's private folder for them: $XDG_RUNTIME_DIR when it is a folder of the user's own,
    // else ~/.local/state/quorvane (made 0700); empty when that one belongs to someone else.
    static QString defaultRuntimeDirectory();
    // The same choice for given places, for tests.
    static QString privateDirectory(const QString& runtimeDirectory, const QString& homeDirectory);

    // Takes the lock; false only when another running copy holds it (a lock that cannot be made
    // at all lets this copy run unguarded).
    bool tryLock();
    QString lockPath() const { return lockPath_; }
    QString reopenSocketPath() const { return socketPath_; }

    // The alert's texts: "<name> 已经在运行了" and "这个程序会自动退出", then an English line.
    static QString alertMessage(const QString& applicationName);
    static QString alertInformativeText();

    enum class Outcome {
        FirstCopy,               // this copy runs; it listens for reopen requests
        RunningCopyShown,        // the running copy was asked to show its window; quit with 0
        RunningCopyUnreachable,  // another copy holds the lock but did not answer; alert shown
    };
    // Takes the lock and listens for reopen requests; or, when another copy runs, asks it to show
    // its window; only when it does not answer shows the alert (through showAlert, modal). The
    // caller quits with exitCode() unless this is the first copy, touching nothing else.
    using Alert = std::function<void(const QString& message, const QString& informative)>;
    Outcome deduplicateRunningInstances(const QString& applicationName, const Alert& showAlert);
    static int exitCode(Outcome outcome) { return outcome == Outcome::RunningCopyShown ? 0 : 1; }

    // What a later copy's request runs in the first copy (showMainVC).
    void setReopenHandler(std::function<void()> handler);

 private:
    QString lockPath_;
    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<ReopenServer> reopen_;
};

}  // namespace quorvane::ui
