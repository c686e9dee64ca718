#include "helper/core/listen_socket.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace quorvane::helper {

namespace {

std::string describe(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Whether something listens at address: a socket file left by a helper that ended refuses the
// connection, a live one accepts it.
bool answers(const sockaddr_un& address) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool connected =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EAGAIN;  // a full backlog: alive all the same
    ::close(probe);
    return connected;
}

}  // namespace

int takeActivatedSocket(std::string& error) {
    const int count = sd_listen_fds(1);
    if (count <= 0) {
        if (count < 0)
            error = std::string("sd_listen_fds: ") + std::strerror(-count);
        return -1;
    }
    const int fd = SD_LISTEN_FDS_START;
    // Only the first socket is ours; further ones would be a unit mistake.
    for (int extra = fd + 1; extra < fd + count; ++extra)
        ::close(extra);
    if (sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) <= 0) {
        error = "the activated socket is not a listening Unix stream socket";
        ::close(fd);
        return -1;
    }
    return fd;
}

int bindListenSocket(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "socket path empty or too long";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = describe("socket");
        return -1;
    }
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = "socket path exists and is not a socket";
            ::close(fd);
            return -1;
        }
        if (answers(address)) {
            error = "another listener answers on the socket";
            ::close(fd);
            return -1;
        }
        ::unlink(path.c_str());
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = describe("bind");
        ::close(fd);
        return -1;
    }
    // The kernel takes the largest backlog it allows in place of one above it.
    if (::chmod(path.c_str(), 0666) != 0 || ::listen(fd, INT_MAX) != 0) {
        error = describe("chmod/listen");
        ::close(fd);
        ::unlink(path.c_str());
        return -1;
    }
    return fd;
}

}  // namespace quorvane::helper
