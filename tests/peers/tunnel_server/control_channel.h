// A Unix stream socket taking one command a line; each line is answered with one line.
#pragma once

#include <poll.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tunnel_peer {

class ControlChannel {
 public:
    using Handler = std::function<std::string(std::string_view line)>;

    // Binds and listens at path (an old socket file there is replaced); nothing on failure.
    static std::unique_ptr<ControlChannel> open(const std::string& path, std::string& error);
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Appends the descriptors to wait on for reading.
    void add_poll_fds(std::vector<pollfd>& fds) const;
    // Accepts, reads and answers whatever the ready descriptors in fds have.
    void service(const std::vector<pollfd>& fds, const Handler& handler);

 private:
    struct Connection {
        int fd;
        std::string pending;
    };

    ControlChannel(int fd, std::string path) : listen_fd_(fd), path_(std::move(path)) {}
    void accept_connection();
    bool read_lines(Connection& conn, const Handler& handler);

    int listen_fd_;
    std::string path_;
    std::vector<Connection> connections_;
};

}  // namespace tunnel_peer
