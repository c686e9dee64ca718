// The rtnetlink event socket of the reachability monitor. It listens to links, IPv4 addresses and
// IPv4 routes, and a socket filter in the kernel drops every route event other than a default
// route of the main table: a long list of excluded networks then never wakes the application.
#pragma once

namespace quorvane::app {

class ReachabilityEventSocket {
 public:
    // Opens, subscribes and filters; valid() is false when the kernel refused the socket.
    ReachabilityEventSocket();
    ~ReachabilityEventSocket();
    ReachabilityEventSocket(const ReachabilityEventSocket&) = delete;
    ReachabilityEventSocket& operator=(const ReachabilityEventSocket&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Reads every waiting event without blocking; true when one arrived or some were lost (the
    // socket's queue overflowed), so that the answer has to be read again.
    bool drain();

 private:
    int fd_ = -1;
};

}  // namespace quorvane::app
