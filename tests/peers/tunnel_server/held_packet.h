// A packet sink that keeps a copy of the last packet until it is passed on: the server opens
// packets under its lock and the loop writes them to the interface after letting go of it.
#pragma once

#include "packet_sink.h"

namespace tunnel_peer {

class HeldPacket final : public PacketSink {
 public:
    bool write_packet(ByteView packet) override {
        packet_.assign(packet.begin(), packet.end());
        held_ = true;
        return true;
    }
    // Writes the held packet, if any, to sink and lets it go.
    void pass_to(PacketSink& sink) {
        if (!held_)
            return;
        held_ = false;
        sink.write_packet(packet_);
    }

 private:
    Bytes packet_;
    bool held_ = false;
};

}  // namespace tunnel_peer
