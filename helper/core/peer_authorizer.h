// The client check: which processes the helper serves.
#pragma once

#include <memory>
#include <string>

#include "helper/core/authorized_users.h"
#include "helper/core/client_program_check.h"

namespace quorvane::helper {

class PeerAuthorizer {
 public:
    virtual ~PeerAuthorizer() = default;
    // Whether the process at the other end of the connected Unix socket fd may be served; on
    // refusal, why (for the daemon's log).
    virtual bool authorize(int fd, std::string& reason) = 0;
};

// Serves a peer only when both halves pass, the cheap one first so that refusing a user costs
// little. The user: its SO_PEERCRED uid is root or approved in the list at usersListPath
// (AuthorizedUsers: read again when the file changes, so a newly approved user needs no
// restart); a refused user's process is never looked at. The program: ProcClientProgramCheck of
// authorizedPath unless another check is given. The program half alone can be passed by any user
// (connect, then exec the authorized executable); the user half keeps other users out.
// Called on the listener's queue.
class ClientPeerAuthorizer final : public PeerAuthorizer {
 public:
    ClientPeerAuthorizer(std::string authorizedPath, std::string usersListPath);
    ClientPeerAuthorizer(std::unique_ptr<ClientProgramCheck> program, std::string usersListPath);
    bool authorize(int fd, std::string& reason) override;

 private:
    const std::unique_ptr<ClientProgramCheck> program_;
    AuthorizedUsers users_;
};

}  // namespace quorvane::helper
