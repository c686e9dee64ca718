/*
 * Decides on a connected peer from the credentials the kernel holds for its socket: the uid goes
 * to users_ first, and the pid reaches program_ only when the uid is approved.
 */
#include "helper/core/peer_authorizer.h"

#include <sys/socket.h>

namespace quorvane::helper {

ClientPeerAuthorizer::ClientPeerAuthorizer(std::string authorizedPath, std::string usersListPath)
    : ClientPeerAuthorizer(std::make_unique<ProcClientProgramCheck>(std::move(authorizedPath)),
                           std::move(usersListPath)) {}

ClientPeerAuthorizer::ClientPeerAuthorizer(std::unique_ptr<ClientProgramCheck> program,
                                           std::string usersListPath)
    : program_(std::move(program)), users_(std::move(usersListPath)) {}

bool ClientPeerAuthorizer::authorize(int fd, std::string& reason) {
    ucred cred{};
    socklen_t length = sizeof cred;
    // The kernel gives pid 0 for a peer that has no pid in this process's pid namespace, and
    // program_ would then have no process to look at.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid <= 0) {
        reason = "peer credentials unavailable";
        return false;
    }
    // The credentials were recorded at connect time and cannot be changed by the peer later.
    if (!users_.isApproved(cred.uid, reason))
        return false;
    // A null check refuses the peer instead of letting the uid alone decide.
    if (!program_) {
        reason = "no client check";
        return false;
    }
    return program_->runsAuthorizedClient(cred.pid, reason);
}

}  // namespace quorvane::helper
