#include "datagram_sender.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>

namespace tunnel_peer {
namespace {

constexpr std::size_t kPerCall = 64;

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
        // sendmmsg() stops at the first datagram it cannot send: that one is passed over.
        next += sent > 0 ? static_cast<std::size_t>(sent) : 1;
    }
}

}  // namespace tunnel_peer
