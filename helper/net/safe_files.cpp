#include "helper/net/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace quorvane::helper::net {

namespace {

std::string failure(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// "" for a directory of the helper's own user that nobody else may write to; otherwise what is
// wrong with it.
std::string whyNotOwnDirectory(const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) {
        return "not a directory";
    }
    if (info.st_uid != ::geteuid()) {
        return "owned by uid " + std::to_string(info.st_uid);
    }
    if ((info.st_mode & 022) != 0) {
        return "writable by group or others";
    }
    return {};
}

// Whether path names a file by an absolute path without a "." or ".." component.
bool isPlainPath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.back() == '/') {
        return false;
    }
    for (size_t start = 1; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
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
    const std::string why = whyNotOwnDirectory(info);
    return why.empty() ? "" : dir + ": " + why;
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
    if (!isPlainPath(path)) {
        return path + ": not a plain file's path; left alone";
    }
    const auto slash = path.rfind('/');
    const std::string dirPath = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    // The directory is trusted as prepareOwnDirectory trusts it: its own last component is not
    // a link, and it is the helper's own, so nobody else can swap what is in it.
    const int dir = ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        return errno == ENOENT ? "" : failure(dirPath, errno) + "; " + name + " left alone";
    }
    struct stat info {};
    std::string result;
    if (::fstat(dir, &info) < 0) {
        result = failure(dirPath, errno) + "; " + name + " left alone";
    } else if (const auto why = whyNotOwnDirectory(info); !why.empty()) {
        result = dirPath + ": " + why + "; " + name + " left alone";
    } else if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) < 0) {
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
