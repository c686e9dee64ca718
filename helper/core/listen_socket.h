// The helper's listening Unix socket: the one systemd passes (socket activation), or one bound
// by the helper itself when it is started by hand.
#pragma once

#include <string>

namespace quorvane::helper {

// The socket-activated listening socket, -1 when systemd passed none. When it passed something
// unusable, -1 with error set.
int takeActivatedSocket(std::string& error);

// Binds and listens on path (mode 0666: the client check decides who is served), with the
// system's maximum backlog: listen(2) caps the one asked for silently at net.core.somaxconn of the
// caller's network namespace. A stale socket file at path is replaced; a socket that answers, or
// any other kind of file, is left alone and is an error. -1 on failure.
int bindListenSocket(const std::string& path, std::string& error);

}  // namespace quorvane::helper
