// Several datagrams from one non-blocking recvmmsg(), each with its sender, in buffers reused
// from one call to the next.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>

#include "wire.h"

namespace tunnel_peer {

class DatagramBatch {
 public:
    static constexpr int kSize = 32;
    static constexpr std::size_t kDatagramBytes = 65536;

    DatagramBatch();
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    // Receives what is waiting on fd, at most kSize datagrams; how many (0 when none or on an
    // error).
    int receive(int fd);
    ByteView datagram(int i) const;
    const sockaddr_in& from(int i) const { return from_[i]; }

 private:
    Bytes storage_;
    std::array<iovec, kSize> pieces_{};
    std::array<sockaddr_in, kSize> from_{};
    std::array<mmsghdr, kSize> messages_{};
};

}  // namespace tunnel_peer
