// The session's UDP socket: bound to an ephemeral port with port reuse, connected to the tunnel
// server or relay, and read by a receive thread of its own that hands each datagram to the
// receiver on that thread, in arrival order, with no other thread woken. Every datagram leaves
// through the packet library's relay wrapper and one non-blocking sendmsg() on the connected
// descriptor, from the caller's thread and without a lock, so that datagrams keep their order
// without a queue and without a copy: the relay prefix and the datagram go out as two pieces of
// one message. Only a host name that needs the resolver uses the io_context (the resolver, on
// the given strand) and a queue of what was sent meanwhile. The session never gives it one: the
// parse of its dictionary refuses every server and relay text that is not an address, since a
// lookup would go through the session's own DNS, which only the tunnel reaches.
//
// The descriptor lives as long as the object, so that a sender holding a reference never sends on
// a reused descriptor. close() must come before the last reference is dropped elsewhere: the
// receive thread holds one until it has ended.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "common/asio_scheduler.h"
#include "helper/session/session_socket.h"

class KXLibHelp;

namespace quorvane::helper {

class TunnelUdpSocket final : public SessionSocket,
                              public std::enable_shared_from_this<TunnelUdpSocket> {
 public:
    static constexpr uint16_t kPort = 443;
    static constexpr size_t kMaxDatagram = 65536;

    // create: every datagram goes to receiver on the socket's receive thread; resolveQueue runs
    // the resolver for a host name.
    static std::shared_ptr<TunnelUdpSocket> create(AsioScheduler::Strand resolveQueue,
                                                   KXLibHelp& library, Receiver receiver);
    TunnelUdpSocket(AsioScheduler::Strand resolveQueue, KXLibHelp& library, Receiver receiver);
    ~TunnelUdpSocket() override;
    TunnelUdpSocket(const TunnelUdpSocket&) = delete;
    TunnelUdpSocket& operator=(const TunnelUdpSocket&) = delete;

    // bind (port 0), port reuse, connect and the receive thread, in that order, once the peer's
    // address is known: at once for a numeric host, after the resolver otherwise. Datagrams
    // sent meanwhile wait for the connection and are dropped when it fails.
    void open(const std::string& host, uint16_t port);

    void send(std::span<const uint8_t> datagram, UdpSendTag tag) override;
    // Ends receiving and sending. From another thread it returns once the receive thread has
    // ended, so the caller must hold no lock that the receiver takes; from the receive thread
    // itself, the datagram being handled is the last one.
    void close() override;

    // The local port, 0 until the socket is connected (tests).
    uint16_t localPort() const;

 private:
    enum class State { Resolving, Connected, Failed, Closed };

    void connectTo(const asio::ip::udp::endpoint& peer);
    void resolve(const std::string& host, uint16_t port);
    void fail(const std::string& what, const std::error_code& error);
    // Under mutex_: a bound and connected descriptor, or -1.
    int openDescriptor(const asio::ip::udp::endpoint& peer);
    // The receive thread's body; self keeps the socket alive until it returns.
    void receiveLoop(std::shared_ptr<TunnelUdpSocket> self);
    // On a connected socket, from any thread.
    void sendNow(std::span<const uint8_t> datagram);

    AsioScheduler::Strand strand_;
    KXLibHelp& library_;
    Receiver receiver_;
    std::unique_ptr<asio::ip::udp::resolver> resolver_;
    std::array<uint8_t, kMaxDatagram> receiveBuffer_{};  // the receive thread's

    mutable std::mutex mutex_;  // state changes, the pending datagrams and the receive thread
    // Written under mutex_; senders and the receive thread read it without the lock.
    std::atomic<State> state_{State::Resolving};
    int fd_ = -1;  // set once, before state_ becomes Connected; closed by the destructor
    std::deque<std::vector<uint8_t>> pending_;  // only while a host name is being resolved
    std::thread receiveThread_;
};

// Makes the sockets of the real daemon; their resolver runs on the scheduler's receive queue.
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
