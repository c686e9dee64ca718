#include "helper/core/peer_authorizer.h"

#include "helper/core/authorized_users.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace quorvane::helper {

namespace {

// A pidfd for pid, -1 when the kernel has none (then the check runs without one), or -2 when
// the process is already gone.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0)
        return fd;
    if (errno == ESRCH)
        return -2;
#else
    (void)pid;
#endif
    return -1;
}

bool stillAlive(int pidfd) {
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
#else
    (void)pidfd;
    return true;
#endif
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

ClientPeerAuthorizer::ClientPeerAuthorizer(std::string authorizedPath, std::string usersListPath)
    : authorizedPath_(std::move(authorizedPath)), usersListPath_(std::move(usersListPath)) {}

bool ClientPeerAuthorizer::authorize(int fd, std::string& reason) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid <= 0) {
        reason = "peer credentials unavailable";
        return false;
    }
    // The credentials were recorded at connect time and cannot be changed by the peer later.
    if (!isApprovedUser(cred.uid, usersListPath_, reason))
        return false;

    const int pidfd = openPidfd(cred.pid);
    if (pidfd == -2) {
        reason = "peer process gone";
        return false;
    }
    const FdCloser closer{pidfd};

    const std::string exeLink = "/proc/" + std::to_string(cred.pid) + "/exe";
    char target[PATH_MAX];
    const ssize_t n = ::readlink(exeLink.c_str(), target, sizeof target - 1);
    struct stat exe {};
    if (n <= 0 || ::stat(exeLink.c_str(), &exe) != 0) {
        reason = "peer executable unreadable";
        return false;
    }
    target[n] = '\0';
    if (pidfd >= 0 && !stillAlive(pidfd)) {
        reason = "peer process gone";
        return false;
    }

    std::unique_ptr<char, decltype(&std::free)> authorized(
        ::realpath(authorizedPath_.c_str(), nullptr), &std::free);
    struct stat allowed {};
    if (!authorized || ::stat(authorized.get(), &allowed) != 0) {
        reason = "authorized client not found";
        return false;
    }
    if (!S_ISREG(allowed.st_mode) || allowed.st_uid != 0 ||
        (allowed.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = "authorized client is not a root-owned file closed to group and other writes";
        return false;
    }
    if (std::string(target) != authorized.get() || exe.st_dev != allowed.st_dev ||
        exe.st_ino != allowed.st_ino) {
        reason = "peer executable is not the authorized client";
        return false;
    }
    return true;
}

}  // namespace quorvane::helper
