#include "helper/udp_send_batch.h"

#include <netinet/udp.h>

#include <cerrno>
#include <cstring>

#include "kx_lib_help.h"

namespace quorvane::helper {

namespace {

constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;

// Errors that say the socket or its route cannot segment, rather than that one send failed.
bool segmentationRefused(int error) {
    return error == EIO || error == EINVAL || error == EOPNOTSUPP || error == ENOPROTOOPT;
}

}  // namespace

void UdpSendBatch::send(int fd, std::span<const std::span<const uint8_t>> datagrams) {
    const size_t prepared = prepare(datagrams.first(std::min(datagrams.size(), kSize)));
    sendMessages(fd, group(prepared));
}

size_t UdpSendBatch::prepare(std::span<const std::span<const uint8_t>> datagrams) {
    size_t prepared = 0;
    for (const auto datagram : datagrams) {
        const std::ptrdiff_t prefix = library_.relay_prefix_into(datagram, prefixes_[prepared]);
        if (prefix < 0)
            continue;
        pieces_[2 * prepared] = {prefixes_[prepared].data(), static_cast<size_t>(prefix)};
        pieces_[2 * prepared + 1] = {const_cast<uint8_t*>(datagram.data()), datagram.size()};
        sizes_[prepared] = static_cast<size_t>(prefix) + datagram.size();
        ++prepared;
    }
    return prepared;
}

size_t UdpSendBatch::group(size_t datagrams) {
    size_t messages = 0;
    for (size_t first = 0; first < datagrams;) {
        const size_t run = segmentation_ ? runFrom(first, datagrams) : 1;
        fillMessage(messages++, first, run);
        first += run;
    }
    return messages;
}

size_t UdpSendBatch::runFrom(size_t first, size_t datagrams) const {
    const size_t size = sizes_[first];
    size_t count = 1;
    while (first + count < datagrams && sizes_[first + count] == size && count < kMaxSegments &&
           (count + 1) * size <= kMaxSegmentedBytes)
        ++count;
    return count;
}

void UdpSendBatch::fillMessage(size_t m, size_t first, size_t count) {
    messages_[m] = {first, count, count > 1};
    msghdr& header = headers_[m].msg_hdr;
    header = {};
    header.msg_iov = &pieces_[2 * first];
    header.msg_iovlen = 2 * count;
    if (count < 2)
        return;
    // Every datagram of the run has the same size: the system cuts the message into them.
    header.msg_control = controls_[m].data();
    header.msg_controllen = controls_[m].size();
    cmsghdr* control = CMSG_FIRSTHDR(&header);
    control->cmsg_level = SOL_UDP;
    control->cmsg_type = UDP_SEGMENT;
    control->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const auto segment = static_cast<uint16_t>(sizes_[first]);
    std::memcpy(CMSG_DATA(control), &segment, sizeof segment);
}

void UdpSendBatch::sendMessages(int fd, size_t messages) {
    size_t next = 0;
    while (next < messages) {
        const int sent =
            ::sendmmsg(fd, &headers_[next], static_cast<unsigned>(messages - next), kSendFlags);
        if (sent > 0) {
            next += static_cast<size_t>(sent);
            continue;
        }
        // The message at next was refused: passed over, or sent a datagram at a time when the
        // refusal was the segmentation's.
        if (messages_[next].segmented && segmentationRefused(errno)) {
            segmentation_ = false;
            sendEach(fd, messages_[next]);
        }
        ++next;
    }
}

void UdpSendBatch::sendEach(int fd, const Message& message) {
    for (size_t i = message.first; i < message.first + message.count; ++i) {
        msghdr header{};
        header.msg_iov = &pieces_[2 * i];
        header.msg_iovlen = 2;
        // The result is not examined: a refused datagram is lost and the next one follows.
        [[maybe_unused]] const auto sent = ::sendmsg(fd, &header, kSendFlags);
    }
}

}  // namespace quorvane::helper
