// Datagrams handed to a connected UDP socket together: each one behind its relay prefix (when
// one is due), runs of equal-sized datagrams as one message that the system splits into them
// (UDP segmentation offload), the messages in one sendmmsg(). Peers see the same datagrams as
// from one send each. A socket that refuses segmentation gets single datagrams from then on.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "relay_frame.h"

class KXLibHelp;

namespace quorvane::helper {

class UdpSendBatch {
 public:
    // Datagrams taken in one call.
    static constexpr size_t kSize = 32;

    explicit UdpSendBatch(const KXLibHelp& library) : library_(library) {}
    UdpSendBatch(const UdpSendBatch&) = delete;
    UdpSendBatch& operator=(const UdpSendBatch&) = delete;

    // Sends up to kSize datagrams on fd, in order. Never blocks: a datagram the system refuses
    // is lost and the next one follows; a relay destination that no frame can name sends
    // nothing.
    void send(int fd, std::span<const std::span<const uint8_t>> datagrams);

 private:
    struct Message {
        size_t first = 0;  // the message's first datagram
        size_t count = 0;  // its datagrams
        bool segmented = false;
    };
    // Upper bounds of one segmented message.
    static constexpr size_t kMaxSegments = 64;
    static constexpr size_t kMaxSegmentedBytes = 65000;

    // Puts each datagram behind its prefix; how many can be sent.
    size_t prepare(std::span<const std::span<const uint8_t>> datagrams);
    // Groups the prepared datagrams into messages; how many.
    size_t group(size_t datagrams);
    // The run of equal-sized datagrams starting at first: how many it holds.
    size_t runFrom(size_t first, size_t datagrams) const;
    void fillMessage(size_t m, size_t first, size_t count);
    void sendMessages(int fd, size_t messages);
    void sendEach(int fd, const Message& message);

    const KXLibHelp& library_;
    bool segmentation_ = true;
    std::array<std::array<uint8_t, tunnel::kRelayPrefixBytes>, kSize> prefixes_{};
    std::array<iovec, 2 * kSize> pieces_{};
    std::array<size_t, kSize> sizes_{};
    std::array<Message, kSize> messages_{};
    std::array<mmsghdr, kSize> headers_{};
    std::array<std::array<uint8_t, CMSG_SPACE(sizeof(uint16_t))>, kSize> controls_{};
};

}  // namespace quorvane::helper
