/*
 * Compares what /proc reports for a connected process with the file at the configured path. The
 * order matters: a pidfd is opened first, the executable is read next, and only then is the pidfd
 * probed to show that the same process was there throughout. Each refusal puts its cause in the
 * caller's string.
 */
#include "helper/core/client_program_check.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "helper/net/owners_alone.h"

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
    // Signal 0 delivers nothing and only tests the target. A failure for whatever cause counts as
    // gone, which refuses the client.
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

ProcClientProgramCheck::ProcClientProgramCheck(std::string authorizedPath)
    : authorizedPath_(std::move(authorizedPath)) {}

bool ProcClientProgramCheck::runsAuthorizedClient(pid_t pid, std::string& reason) {
    const int pidfd = openPidfd(pid);
    if (pidfd == -2) {
        reason = "peer process gone";
        return false;
    }
    const FdCloser closer{pidfd};

    const std::string exeLink = "/proc/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    // readlink writes no terminator, so one byte is kept back for the one added below once n is
    // known to be positive.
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
    if (!net::whyNotOwnersAlone(allowed, S_IFREG, 0).empty()) {
        reason = "authorized client is not a root-owned file closed to group and other writes";
        return false;
    }
    // The path alone is not enough, since another mount namespace can show a different file under
    // the same name; device and inode settle that. A client whose executable was replaced while it
    // ran is refused too, as Linux adds " (deleted)" to its link.
    if (std::string(target) != authorized.get() || exe.st_dev != allowed.st_dev ||
        exe.st_ino != allowed.st_ino) {
        reason = "peer executable is not the authorized client";
        return false;
    }
    return true;
}

}  // namespace quorvane::helper
