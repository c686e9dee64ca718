// The server's event loops. The calling thread polls the UDP socket and the control channel,
// receives datagrams in batches and opens them; with a TUN interface three more threads carry
// the rest of the two directions, each taking batches in order from the one before it: one
// writes the opened packets to the interface, one reads the interface and seals what it reads,
// one sends the sealed datagrams.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "control_channel.h"
#include "control_command.h"
#include "datagram_batch.h"
#include "handoff.h"
#include "held_packets.h"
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
    ServerLoop(int udp_fd, Endpoint local, std::unique_ptr<TunDevice> tun,
               std::unique_ptr<HeldPackets> held, ServerConfig config)
        : udp_fd_(udp_fd),
          local_(local),
          tun_(std::move(tun)),
          held_(std::move(held)),
          server_(std::move(config), held_.get()) {}
    // Batches of datagrams taken per wake-up before the control channel's turn.
    static constexpr int kRounds = 4;
    // Packets read from the interface per batch handed to the sending thread.
    static constexpr std::size_t kTunBatch = DatagramBatch::kSize;
    // Batches that may wait between two threads of one direction.
    static constexpr std::size_t kWaitingBatches = 64;

    void receive_datagrams();
    // The interface's writing thread: writes the opened packets until the loop stops.
    void write_tun();
    // The interface's reading thread: reads and seals until stop is set or the interface fails.
    void read_tun(const std::atomic<bool>& stop);
    // Reads what waits on the interface, at most kTunBatch packets, into batch as datagrams for
    // the client; false when reading the interface failed.
    bool read_tun_batch(std::vector<Outgoing>& batch);
    // The sending thread: sends the sealed datagrams until the loop stops.
    void send_tun_datagrams();
    void send(const Outgoing& out);
    std::string send_sign(const ControlCommand& command);
    std::string send_spoofed(const Outgoing& out);

    int udp_fd_;
    Endpoint local_;
    std::unique_ptr<TunDevice> tun_;
    std::unique_ptr<HeldPackets> held_;  // the server's sink when there is an interface
    std::unique_ptr<ControlChannel> control_;
    TunnelServer server_;
    Bytes buffer_ = Bytes(65536);  // the reading thread's
    DatagramBatch batch_;          // the receiving thread's
    Handoff<Bytes> to_tun_{kWaitingBatches};
    Handoff<Outgoing> to_client_{kWaitingBatches};
};

}  // namespace tunnel_peer
