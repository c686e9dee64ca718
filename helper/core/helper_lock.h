// The one-helper lock: a file lock in the runtime directory, held for the helper's life, so that a
// second helper never takes the socket or undoes the network set-up of the one that runs.
#pragma once

#include <string>

namespace quorvane::helper {

// Creates the runtime directory where missing and takes the lock file in it, both opened and
// checked as the helper's own (net::OwnDirectory). The descriptor that holds the lock (to be kept
// open until the process ends), or -1 with the reason in error: another helper holds it, or the
// directory or file cannot be used.
int takeHelperLock(const std::string& runtimeDir, std::string& error);

}  // namespace quorvane::helper
