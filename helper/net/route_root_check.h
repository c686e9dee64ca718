// The guard of every route change: routes are the superuser's to alter.
#pragma once

namespace quorvane::helper::net {

inline constexpr int kNotRootExitStatus = 77;

// Sets the process's user identifier to its real one (nothing changes for the superuser). When
// the real user is not the superuser, writes "<program>: must be root to alter routing table" to
// standard error and ends the process at once with status 77, running no exit handlers (other
// threads may be running). The helper runs as the superuser, so there it always returns.
void requireRootForRoutes();

}  // namespace quorvane::helper::net
