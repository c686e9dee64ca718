// The session's UDP socket on asio: bound to an ephemeral port with port reuse, connected to the
// tunnel server or relay, receiving continuously on the receive strand. Every datagram leaves
// through the packet library's relay wrapper and one non-blocking sendmsg() on the connected
// descriptor, from the caller's thread, so that datagrams keep their order without a queue and
// without a copy: the relay prefix and the datagram go out as two pieces of one message.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio.hpp>

#include "helper/asio_scheduler.h"
#include "helper/session_socket.h"
#include "relay_frame.h"

class KXLibHelp;

namespace quorvane::helper {

class TunnelUdpSocket final : public SessionSocket,
                              public std::enable_shared_from_this<TunnelUdpSocket> {
 public:
    static constexpr uint16_t kPort = 443;
    static constexpr size_t kMaxDatagram = 65536;
    // Datagrams taken in one turn of the receive strand after the one that woke it.
    static constexpr int kDrainLimit = 64;

    // create: every datagram goes to receiver on receiveQueue.
    static std::shared_ptr<TunnelUdpSocket> create(asio::io_context& context,
                                                   AsioScheduler::Strand receiveQueue,
                                                   KXLibHelp& library, Receiver receiver);
    TunnelUdpSocket(asio::io_context& context, AsioScheduler::Strand receiveQueue,
                    KXLibHelp& library, Receiver receiver);
    ~TunnelUdpSocket() override;

    // bind (port 0), port reuse, begin receiving and connect, in that order, once the peer's
    // address is known: at once for a numeric host, after the resolver otherwise. Datagrams
    // sent meanwhile wait for the connection and are dropped when it fails.
    void open(const std::string& host, uint16_t port);

    void send(std::span<const uint8_t> datagram, UdpSendTag tag) override;
    void close() override;

    // The local port, 0 until the socket is connected (tests).
    uint16_t localPort() const;

 private:
    enum class State { Resolving, Connected, Failed, Closed };

    void connectTo(const asio::ip::udp::endpoint& peer);
    void resolve(const std::string& host, uint16_t port);
    void fail(const std::string& what, const std::error_code& error);
    void receiveNext();
    void deliver(size_t length);
    void drain();
    // Under mutex_, on a connected socket.
    void sendNow(std::span<const uint8_t> datagram);

    AsioScheduler::Strand strand_;
    KXLibHelp& library_;
    Receiver receiver_;
    asio::ip::udp::socket socket_;
    std::unique_ptr<asio::ip::udp::resolver> resolver_;
    std::array<uint8_t, kMaxDatagram> receiveBuffer_{};

    mutable std::mutex mutex_;  // state, the pending datagrams and the send path
    // Written under mutex_; the receive strand reads it without the lock.
    std::atomic<State> state_{State::Resolving};
    int fd_ = -1;
    std::deque<std::vector<uint8_t>> pending_;  // only while a host name is being resolved
    std::array<uint8_t, tunnel::kRelayPrefixBytes> relayPrefix_{};
};

// Makes the sockets of the real daemon on the scheduler's io_context and receive queue.
class TunnelUdpSocketFactory final : public SessionSocketFactory {
 public:
    TunnelUdpSocketFactory(AsioScheduler& scheduler, KXLibHelp& library)
        : scheduler_(scheduler), library_(library) {}
    std::shared_ptr<SessionSocket> make(const std::string& host, uint16_t port,
                                        SessionSocket::Receiver receiver) override;

 private:
    AsioScheduler& scheduler_;
    KXLibHelp& library_;
};

}  // namespace quorvane::helper
