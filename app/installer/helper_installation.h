// The steps of the helper's installation, run as root by the installer program. Every path comes
// from the build or from the installer's own location; nothing from the caller.
#pragma once

#include <string>

namespace quorvane::installer {

// True when path is a regular file (or, with directory, a directory) owned by root and not
// writable by group or others; else false with the reason in why.
bool rootOwnedAndProtected(const std::string& path, bool directory, std::string& why);

// True when every directory from / down to directory (itself included) passes
// rootOwnedAndProtected; else false with the first failing one in why.
bool rootOwnedPath(const std::string& directory, std::string& why);

// The directory holding the running program (resolved through /proc/self/exe).
std::string ownDirectory();

// Creates the directory (and its parents) with mode 0755 where missing.
bool makeDirectories(const std::string& path, std::string& why);
// Copies source to target through a temporary file in target's directory, with the given mode,
// replacing target atomically. The file copied is the one checked: source is opened without
// following a link and the opened file must be a root-owned regular file that group and others
// cannot write.
bool copyFileAtomically(const std::string& source, const std::string& target, unsigned mode,
                        std::string& why);
// Writes text to target the same way.
bool writeFileAtomically(const std::string& text, const std::string& target, unsigned mode,
                         std::string& why);

// The list of approved users with uid added (once): the lines of the list at listPath are kept when
// that is a root-owned regular file closed to group and other writes, else the list starts afresh.
// The result is written atomically, mode 0644. Root needs no entry: uid 0 changes nothing.
bool addApprovedUser(const std::string& listPath, unsigned uid, std::string& why);

// The uid of the user who asked for the installation: PKEXEC_UID under pkexec, else SUDO_UID
// under sudo; nothing (-1) when root ran the installer without either or the value is not a uid.
long requestingUid();

// True when systemd manages the machine (PID 1).
bool systemdIsRunning();
// True while a helper holds its lock file at lockPath.
bool helperIsRunning(const std::string& lockPath);
// Starts program detached from this process, in a new session, as a daemon is started: standard
// input, output and error on /dev/null, every other descriptor closed, the signal mask and
// dispositions and the resource limits reset to their defaults, the root directory as working
// directory and a fixed environment.
bool startDetached(const std::string& program, std::string& why);

}  // namespace quorvane::installer
