// A packet sink that keeps copies of the packets written to it until they are handed on: the
// server opens packets under its lock, and the loop passes them to the thread that writes the
// interface after letting go of it.
#pragma once

#include <utility>
#include <vector>

#include "packet_sink.h"

namespace tunnel_peer {

class HeldPackets final : public PacketSink {
 public:
    bool write_packet(Bytes packet) override {
        packets_.push_back(std::move(packet));
        return true;
    }
    // The packets held, oldest first, for the loop to hand on (which leaves it empty).
    std::vector<Bytes>& packets() { return packets_; }

 private:
    std::vector<Bytes> packets_;
};

}  // namespace tunnel_peer
