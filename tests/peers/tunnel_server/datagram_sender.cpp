#include "datagram_sender.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace tunnel_peer {
namespace {

constexpr std::size_t kPerCall = 64;
// How long a datagram waits for room in a full send buffer before it is passed over: long enough
// for the interface to drain a burst, short enough that a stopping server is not held up.
constexpr int kRoomWaitMs = 50;

// Whether fd has room for another datagram within kRoomWaitMs.
bool wait_for_room(int fd) {
    pollfd writable{fd, POLLOUT, 0};
    int ready = 0;
    do {
        ready = poll(&writable, 1, kRoomWaitMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (writable.revents & POLLOUT) != 0;
}

// After a call that sent nothing: whether the same datagram is to be sent again.
bool worth_retrying(int fd, int error) {
    if (error == EINTR)
        return true;
    return (error == EAGAIN || error == EWOULDBLOCK) && wait_for_room(fd);
}

}  // namespace

void send_datagrams(int fd, const std::vector<Outgoing>& batch) {
    std::array<mmsghdr, kPerCall> messages{};
    std::array<iovec, kPerCall> pieces{};
    std::array<sockaddr_in, kPerCall> to{};
    std::size_t next = 0;
    while (next < batch.size()) {
        const std::size_t count = std::min(kPerCall, batch.size() - next);
        for (std::size_t i = 0; i < count; ++i) {
            const Outgoing& out = batch[next + i];
            to[i] = out.to.to_sockaddr();
            pieces[i] = {const_cast<std::uint8_t*>(out.datagram.data()), out.datagram.size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &to[i];
            messages[i].msg_hdr.msg_namelen = sizeof to[i];
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = sendmmsg(fd, messages.data(), static_cast<unsigned>(count), 0);
        if (sent > 0) {
            next += static_cast<std::size_t>(sent);
        } else if (!worth_retrying(fd, errno)) {
            // sendmmsg() stops at the first datagram it cannot send: that one is passed over.
            ++next;
        }
    }
}

}  // namespace tunnel_peer
