// The steps of the helper's installation, run as root by the installer program. Every path comes
// from the build or from the installer's own location; nothing from the caller.
#pragma once

#include <string>

namespace quorvane::installer {

// True when path is a regular file (or, with directory, a directory) owned by root and not
// writable by group or others; else false with the reason in why.
bool rootOwnedAndProtected(const std::string& path, bool directory, std::string& why);

// The directory holding the running program (resolved through /proc/self/exe).
std::string ownDirectory();

// The unit texts for the helper installed at helperPath, serving authorizedClient.
std::string socketUnitText(const std::string& socketPath);
std::string serviceUnitText(const std::string& helperPath, const std::string& authorizedClient);

// Creates the directory (and its parents) with mode 0755 where missing.
bool makeDirectories(const std::string& path, std::string& why);
// Copies source to target through a temporary file in target's directory, with the given mode,
// replacing target atomically.
bool copyFileAtomically(const std::string& source, const std::string& target, unsigned mode,
                        std::string& why);
// Writes text to target the same way.
bool writeFileAtomically(const std::string& text, const std::string& target, unsigned mode,
                         std::string& why);

// True when systemd manages the machine (PID 1).
bool systemdIsRunning();
// Starts program detached from this process, in a new session, with a minimal environment.
bool startDetached(const std::string& program, std::string& why);

}  // namespace quorvane::installer
