/*
 * Serves a listening Unix socket and its accepted connections from inside a caller's poll loop.
 * The caller collects descriptors with add_poll_fds(), polls them and hands the same vector to
 * service(), which finds results by descriptor number, not by position. Bytes gather in a
 * connection's pending buffer until a newline completes a line, and each reply is sent before the
 * next line is taken.
 */
#include "control_channel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tunnel_peer {
namespace {

constexpr std::size_t kMaxLine = 1024;
constexpr std::size_t kMaxConnections = 16;

bool is_ready(const std::vector<pollfd>& fds, int fd) {
    return std::any_of(fds.begin(), fds.end(),
                       [fd](const pollfd& p) { return p.fd == fd && p.revents != 0; });
}

// MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE. Accepted sockets are
// non-blocking, so a full send buffer also gives false, and the client is dropped rather than
// waited for.
bool send_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::unique_ptr<ControlChannel> ControlChannel::open(const std::string& path, std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminator must fit too: with Linux's 108-byte sun_path the longest path accepted is 107
    // bytes.
    if (path.size() >= sizeof addr.sun_path) {
        error = "control socket path is too long: " + path;
        return nullptr;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("control socket: ") + std::strerror(errno);
        return nullptr;
    }
    // bind() fails with EADDRINUSE while a file exists at the path, even one left by a dead
    // process.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 8) < 0) {
        error = "binding control socket " + path + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<ControlChannel>(new ControlChannel(fd, path));
}

ControlChannel::~ControlChannel() {
    for (auto& conn : connections_)
        close(conn.fd);
    close(listen_fd_);
    unlink(path_.c_str());
}

void ControlChannel::add_poll_fds(std::vector<pollfd>& fds) const {
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto& conn : connections_)
        fds.push_back({conn.fd, POLLIN, 0});
}

void ControlChannel::service(const std::vector<pollfd>& fds, const Handler& handler) {
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (is_ready(fds, it->fd) && !read_lines(*it, handler)) {
            close(it->fd);
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
    // Accepting comes last because accept4() may reuse a descriptor number just closed above, and
    // fds still holds the old connection's result for it.
    if (is_ready(fds, listen_fd_))
        accept_connection();
}

void ControlChannel::accept_connection() {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    // Accepting and then closing takes the client off the backlog; left there, it would keep the
    // listening socket readable and the poll loop spinning.
    if (connections_.size() >= kMaxConnections) {
        close(fd);
        return;
    }
    connections_.push_back({fd, {}});
}

// False when the connection is to be closed: end of stream, an error, or an overlong line.
bool ControlChannel::read_lines(Connection& conn, const Handler& handler) {
    char buffer[512];
    ssize_t n = recv(conn.fd, buffer, sizeof buffer, 0);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    if (n == 0)
        return false;
    conn.pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline;
    // One read can complete several lines: "a\nb\nc" answers a and b and keeps c for the next
    // read.
    while ((newline = conn.pending.find('\n')) != std::string::npos) {
        std::string line = conn.pending.substr(0, newline);
        conn.pending.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!send_all(conn.fd, handler(line) + "\n"))
            return false;
    }
    // Only the unfinished tail is measured: 1024 bytes are kept, 1025 close the connection.
    return conn.pending.size() <= kMaxLine;
}

}  // namespace tunnel_peer
