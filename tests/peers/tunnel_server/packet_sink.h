// Where the server puts the IPv4 packets it opens: its TUN interface, or a fake in tests.
#pragma once

#include "wire.h"

namespace tunnel_peer {

class PacketSink {
 public:
    virtual ~PacketSink() = default;
    // Takes the packet; false when it could not be written.
    virtual bool write_packet(Bytes packet) = 0;
};

}  // namespace tunnel_peer
