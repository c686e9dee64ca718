// The server's event loop: its UDP socket, its TUN interface and its control channel, polled
// on one thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "control_channel.h"
#include "control_command.h"
#include "datagram_batch.h"
#include "options.h"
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
    ServerLoop(int udp_fd, Endpoint local, std::unique_ptr<TunDevice> tun, TunnelServer server)
        : udp_fd_(udp_fd), local_(local), tun_(std::move(tun)), server_(std::move(server)) {}
    // Batches of datagrams or TUN packets taken per wake-up before the other side's turn.
    static constexpr int kRounds = 4;

    void receive_datagram();
    void receive_tun_packet();
    void send(const Outgoing& out);
    std::string send_sign(const ControlCommand& command);
    std::string send_spoofed(const Outgoing& out);

    int udp_fd_;
    Endpoint local_;
    std::unique_ptr<TunDevice> tun_;
    bool tun_readable_ = false;
    std::unique_ptr<ControlChannel> control_;
    TunnelServer server_;
    Bytes buffer_ = Bytes(65536);
    DatagramBatch batch_;
};

}  // namespace tunnel_peer
