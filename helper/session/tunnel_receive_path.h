// What the session does with each datagram from the server: data is opened and written to the
// utun interface behind a fixed IPv4 packet-information prefix; signalling goes to the session.
// Each socket has one, used on that socket's receive thread only; its buffer is reused for every
// datagram, and the open interface is looked up under the set-up's lock only when it changed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "helper/net/utun_device.h"
#include "tunnel.h"

class KXLibHelp;

namespace quorvane::helper {

class TunnelReceivePath {
 public:
    // The open interface, or null while none is open.
    using DeviceSource = std::function<std::shared_ptr<net::UtunDevice>()>;
    using SignHandler = std::function<void(SignType)>;

    // The prefix of every packet written to the interface: flags 0, protocol IPv4.
    static constexpr std::array<uint8_t, 4> kIpv4Prefix{0x00, 0x00, 0x08, 0x00};

    TunnelReceivePath(KXLibHelp& library, DeviceSource device, SignHandler onSign);

    // One datagram. Dropped without a word: fewer than 13 bytes, a header length below 13 or
    // past the end, a data payload that does not open, data while no interface is open, and
    // any tag other than data and signalling.
    void handle(std::span<const uint8_t> datagram);

 private:
    void writePacket(std::span<const uint8_t> payload);
    // The open interface, held for one write; null while none is open.
    std::shared_ptr<net::UtunDevice> openDevice();

    KXLibHelp& library_;
    DeviceSource device_;
    SignHandler onSign_;
    // The interface of the last write; it does not keep the interface open.
    std::weak_ptr<net::UtunDevice> lastDevice_;
    std::array<uint8_t, 65536> opened_{};
};

}  // namespace quorvane::helper
