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

int openDirectoryWithoutLinks(const std::string& dir, std::string* error) {
    if (dir.empty() || dir[0] != '/') {
        *error = "not an absolute directory: " + dir;
        errno = EINVAL;
        return -1;
    }
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 1;
    while (fd >= 0 && start < dir.size()) {
        size_t end = dir.find('/', start);
        if (end == std::string::npos) {
            end = dir.size();
        }
        const std::string part = dir.substr(start, end - start);
        start = end + 1;
        if (part.empty()) {
            continue;
        }
        if (part == "." || part == "..") {
            ::close(fd);
            *error = dir + ": not a plain path";
            errno = EINVAL;
            return -1;
        }
        const int next =
            ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(fd);
        fd = next;
        errno = saved;
    }
    if (fd < 0) {
        const int saved = errno;
        *error = failure(dir, saved);
        errno = saved;
    }
    return fd;
}

std::string removeOwnFile(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? "" : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return path + ": not a file's path; left alone";
    }
    std::string error;
    const int dir = openDirectoryWithoutLinks(slash == 0 ? "/" : path.substr(0, slash), &error);
    if (dir < 0) {
        return errno == ENOENT ? "" : error + "; " + name + " left alone";
    }
    struct stat info {};
    if (::fstat(dir, &info) < 0 || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
        ::close(dir);
        return path + ": not in a directory of the helper's own; left alone";
    }
    std::string result;
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) < 0) {
        result = errno == ENOENT ? "" : failure(path, errno);
    } else if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        result = path + ": not the helper's own file; left alone";
    } else if (::unlinkat(dir, name.c_str(), 0) < 0 && errno != ENOENT) {
        result = failure(path, errno);
    }
    ::close(dir);
    return result;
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
