// The number handed to the session socket with each datagram. It never reaches the wire; it
// names the sender in the socket's diagnostics.
#pragma once

#include <cstdint>

namespace quorvane::helper {

enum class UdpSendTag : int32_t {
    Register = 10,
    KeepaliveTick = 11,
    Disconnect = 12,
    Data = 99,
    HeartCheck = 301,
    WakeKeepalive = 1001,
};

}  // namespace quorvane::helper
