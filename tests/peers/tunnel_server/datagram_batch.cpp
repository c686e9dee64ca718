/*
 * Points each message slot at its own fixed slice of one buffer, so a single recvmmsg() call fills
 * many datagrams without copying.
 */
#include "datagram_batch.h"

namespace tunnel_peer {

DatagramBatch::DatagramBatch() : storage_(kSize * kDatagramBytes) {
    for (int i = 0; i < kSize; ++i)
        pieces_[i] = {storage_.data() + i * kDatagramBytes, kDatagramBytes};
}

int DatagramBatch::receive(int fd) {
    for (int i = 0; i < kSize; ++i) {
        // The kernel writes lengths and flags back into these headers, so they are rebuilt before
        // every call.
        messages_[i] = {};
        messages_[i].msg_hdr.msg_iov = &pieces_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
        messages_[i].msg_hdr.msg_name = &from_[i];
        messages_[i].msg_hdr.msg_namelen = sizeof from_[i];
        from_[i] = {};
    }
    const int count = recvmmsg(fd, messages_.data(), kSize, MSG_DONTWAIT, nullptr);
    return count < 0 ? 0 : count;
}

ByteView DatagramBatch::datagram(int i) const {
    // The view is overwritten by the next receive().
    return ByteView(storage_.data() + i * kDatagramBytes, messages_[i].msg_len);
}

}  // namespace tunnel_peer
