// The server's event loops: its UDP socket and its control channel polled on the calling thread,
// its TUN interface read on a thread of its own, the session state shared under a lock.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "control_channel.h"
#include "control_command.h"
#include "datagram_batch.h"
#include "held_packet.h"
#include "options.h"
#include "spin_lock.h"
#include "tun_device.h"
#include "tunnel_server.h"

namespace tunnel_peer {

class ServerLoop {
 public:
    // Opens every socket and interface the options name; nothing on failure, with the reason.
    static std::unique_ptr<ServerLoop> open(const Options& options, std::string& error);
    ~ServerLoop();
    ServerLoop(const ServerLoop&) = delete;
    ServerLoop& operator=(const ServerLoop&) = delete;

    // Runs until stop is set.
    void run(const std::atomic<bool>& stop);

    // Executes one control line and gives its answer.
    std::string control(std::string_view line);

 private:
    ServerLoop(int udp_fd, Endpoint local, std::unique_ptr<TunDevice> tun,
               std::unique_ptr<HeldPacket> held, TunnelServer server)
        : udp_fd_(udp_fd),
          local_(local),
          tun_(std::move(tun)),
          held_(std::move(held)),
          server_(std::move(server)) {}
    // Batches of datagrams taken per wake-up before the control channel's turn.
    static constexpr int kRounds = 4;

    void receive_datagram();
    // The TUN thread: reads until stop is set or the interface fails.
    void run_tun(const std::atomic<bool>& stop);
    // Every packet waiting on the interface; false when reading it failed.
    bool receive_tun_packets();
    void send(const Outgoing& out);
    std::string send_sign(const ControlCommand& command);
    std::string send_spoofed(const Outgoing& out);

    int udp_fd_;
    Endpoint local_;
    std::unique_ptr<TunDevice> tun_;
    std::unique_ptr<HeldPacket> held_;  // the server's sink when there is an interface
    std::unique_ptr<ControlChannel> control_;
    SpinLock server_lock_;  // server_, between the two threads
    TunnelServer server_;
    Bytes buffer_ = Bytes(65536);  // the TUN thread's
    DatagramBatch batch_;
};

}  // namespace tunnel_peer
