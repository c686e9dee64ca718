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

// Serves only a peer whose executable is the authorized client: the same file (path and inode)
// as authorizedPath, which must be a regular file owned by root and not writable by group or
// others. The peer is found through SO_PEERCRED and /proc/PID/exe; where the kernel offers
// pidfds, the process is held by a pidfd while its executable is read, so a recycled PID is
// not mistaken for the peer.
class ExecutablePeerAuthorizer final : public PeerAuthorizer {
 public:
    explicit ExecutablePeerAuthorizer(std::string authorizedPath);
    bool authorize(int fd, std::string& reason) override;

 private:
    const std::string authorizedPath_;
};

}  // namespace quorvane::helper
