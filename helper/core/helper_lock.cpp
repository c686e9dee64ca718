#include "helper/core/helper_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <quorvane/build_config.h>

namespace quorvane::helper {

int takeHelperLock(const std::string& runtimeDir, std::string& error) {
    if (::mkdir(runtimeDir.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot create " + runtimeDir + ": " + std::strerror(errno);
        return -1;
    }
    const std::string path = runtimeDir + "/" + QUORVANE_HELPER_LOCK_NAME;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        error = path + " is not a regular file of this user";
        ::close(fd);
        return -1;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        error = errno == EWOULDBLOCK ? "another helper is running"
                                     : "cannot lock " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace quorvane::helper
