#include "helper/net/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvane::helper::net {

namespace {

std::string failure(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

}  // namespace

std::string prepareOwnDirectory(const std::string& dir) {
    if (dir.empty() || dir[0] != '/') {
        return "not an absolute directory: " + dir;
    }
    if (::mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) {
        return failure(dir, errno);
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) < 0) {
        return failure(dir, errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return dir + ": not a directory";
    }
    if (info.st_uid != ::geteuid()) {
        return dir + ": owned by uid " + std::to_string(info.st_uid);
    }
    if ((info.st_mode & 022) != 0) {
        return dir + ": writable by group or others";
    }
    return {};
}

int openOwnFile(const std::string& path, int flags, std::string* error) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        const bool missing = errno == ENOENT && (flags & O_CREAT) == 0;
        *error = missing ? "" : failure(path, errno);
        return -1;
    }
    struct stat info {};
    std::string problem;
    if (::fstat(fd, &info) < 0) {
        problem = failure(path, errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = path + ": not a regular file";
    } else if (info.st_uid != ::geteuid()) {
        problem = path + ": owned by uid " + std::to_string(info.st_uid);
    } else if (info.st_nlink != 1) {
        problem = path + ": has other names";
    }
    if (!problem.empty()) {
        ::close(fd);
        *error = problem;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    error->clear();
    return fd;
}

std::optional<std::string> readOwnFile(const std::string& path, std::string* error) {
    const int fd = openOwnFile(path, O_RDONLY, error);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *error = failure(path, errno);
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return bytes;
}

std::string removeOwnFile(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) < 0) {
        return errno == ENOENT ? "" : failure(path, errno);
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        return path + ": not the helper's own file; left alone";
    }
    if (::unlink(path.c_str()) < 0 && errno != ENOENT) {
        return failure(path, errno);
    }
    return {};
}

std::string writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::strerror(errno);
        }
        done += static_cast<size_t>(written);
    }
    return {};
}

}  // namespace quorvane::helper::net
