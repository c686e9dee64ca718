// A packet sink that keeps copies of the packets written to it until they are handed on: the
// server opens packets under its lock, and the loop passes them to the thread that writes the
// interface after letting go of it.
#pragma once

#include <vector>

#include "packet_sink.h"

namespace tunnel_peer {

class HeldPackets final : public PacketSink {
 public:
    bool write_packet(ByteView packet) override {
        packets_.emplace_back(packet.begin(), packet.end());
        return true;
    }
    // The packets held, oldest first, for the loop to hand on (which leaves it empty).
    std::vector<Bytes>& packets() { return packets_; }

 private:
    std::vector<Bytes> packets_;
};

}  // namespace tunnel_peer
