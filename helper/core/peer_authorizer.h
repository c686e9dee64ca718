// The client check: which processes the helper serves.
#pragma once

#include <string>

namespace quorvane::helper {

class PeerAuthorizer {
 public:
    virtual ~PeerAuthorizer() = default;
    // Whether the process at the other end of the connected Unix socket fd may be served; on
    // refusal, why (for the daemon's log).
    virtual bool authorize(int fd, std::string& reason) = 0;
};

// Serves a peer only when both halves pass. The user: its SO_PEERCRED uid is root or approved in
// the list at usersListPath (read at each call, so a newly approved user needs no restart). The
// program: its executable is the authorized client, the same file (path and inode) as
// authorizedPath, which must be a regular file owned by root and not writable by group or
// others. The executable is found through SO_PEERCRED and /proc/PID/exe; where the kernel offers
// pidfds, the process is held by a pidfd while its executable is read, so a recycled PID is not
// mistaken for the peer. The program half alone can be passed by any user (connect, then exec the
// authorized executable); the user half keeps other users out.
class ClientPeerAuthorizer final : public PeerAuthorizer {
 public:
    ClientPeerAuthorizer(std::string authorizedPath, std::string usersListPath);
    bool authorize(int fd, std::string& reason) override;

 private:
    const std::string authorizedPath_;
    const std::string usersListPath_;
};

}  // namespace quorvane::helper
