// Where the server puts the IPv4 packets it opens: its TUN interface, or a fake in tests.
#pragma once

#include "wire.h"

namespace tunnel_peer {

class PacketSink {
 public:
    virtual ~PacketSink() = default;
    // Returns false when the packet could not be written.
    virtual bool write_packet(ByteView packet) = 0;
};

}  // namespace tunnel_peer
