// The server's own TUN interface (no packet-information prefix), addressed and up.
#pragma once

#include <memory>
#include <string>

#include "options.h"
#include "wire.h"

namespace tunnel_peer {

class TunDevice {
 public:
    // Opens and configures the interface; nothing on failure, with the reason in error.
    static std::unique_ptr<TunDevice> open(const TunSettings& settings, std::string& error);
    ~TunDevice();
    TunDevice(const TunDevice&) = delete;
    TunDevice& operator=(const TunDevice&) = delete;

    int fd() const { return fd_; }
    // One packet; false when the interface did not take it whole.
    bool write_packet(ByteView packet);
    // One packet into buffer; its length, 0 when none is waiting, -1 on a read error.
    long read_packet(Bytes& buffer);

 private:
    explicit TunDevice(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace tunnel_peer
