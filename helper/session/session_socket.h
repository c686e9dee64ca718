// The tunnel session's UDP socket as the session sees it, and the factory that makes one per
// session (and again at every UDP reset).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "helper/session/udp_send_tag.h"

namespace quorvane::helper {

class SessionSocket {
 public:
    // One datagram from the peer, on the socket's receive thread, in arrival order.
    using Receiver = std::function<void(std::span<const uint8_t> datagram)>;

    virtual ~SessionSocket() = default;
    // Sends one datagram, through the relay wrapper, from any thread. Never blocks: a datagram
    // that the system refuses is lost, and later ones still go. Datagrams leave in call order.
    virtual void send(std::span<const uint8_t> datagram, UdpSendTag tag) = 0;
    // Stops receiving and sending; no datagram reaches the receiver afterwards.
    virtual void close() = 0;
};

class SessionSocketFactory {
 public:
    virtual ~SessionSocketFactory() = default;
    // A socket bound to an ephemeral local port (port reuse on), receiving continuously, and
    // connected to host:port. Failures leave a socket whose sends are dropped.
    virtual std::shared_ptr<SessionSocket> make(const std::string& host, uint16_t port,
                                                SessionSocket::Receiver receiver) = 0;
};

}  // namespace quorvane::helper
