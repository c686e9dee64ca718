// The program half of the client check: whether a connected process runs the authorized client
// executable.
#pragma once

#include <sys/types.h>

#include <string>

namespace quorvane::helper {

class ClientProgramCheck {
 public:
    virtual ~ClientProgramCheck() = default;
    // Whether process pid runs the authorized client; on refusal, why (for the daemon's log).
    // Called on the listener's queue; never throws.
    virtual bool runsAuthorizedClient(pid_t pid, std::string& reason) = 0;
};

// The process's executable (/proc/PID/exe) must be the same file (path and inode) as
// authorizedPath, which must be a regular file owned by root and not writable by group or others.
// Where the kernel offers pidfds, the process is held by a pidfd while its executable is read, so
// a recycled PID is not mistaken for the peer.
class ProcClientProgramCheck final : public ClientProgramCheck {
 public:
    explicit ProcClientProgramCheck(std::string authorizedPath);
    bool runsAuthorizedClient(pid_t pid, std::string& reason) override;

 private:
    const std::string authorizedPath_;
};

}  // namespace quorvane::helper
