/*
 * Keeps a second helper out with a non-blocking exclusive flock on a file in the runtime
 * directory.
 */
#include "helper/core/helper_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <quorvane/build_config.h>

#include "helper/net/safe_files.h"

namespace quorvane::helper {

int takeHelperLock(const std::string& runtimeDir, std::string& error) {
    const net::OwnDirectory dir(runtimeDir, net::OwnDirectory::Missing::Make);
    const int fd = dir.openFile(QUORVANE_HELPER_LOCK_NAME, O_RDWR | O_CREAT, &error);
    if (fd < 0) {
        error = "cannot take the lock: " + error;
        return -1;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        error = errno == EWOULDBLOCK ? "another helper is running"
                                     : "cannot lock " + dir.pathOf(QUORVANE_HELPER_LOCK_NAME) +
                                           ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // The lock lives as long as the open file, so the kernel drops it even after a crash, and a
    // lock file left on disk does not block the next start.
    return fd;
}

}  // namespace quorvane::helper
