// The codes the helper sends with connectStaute: and the application acts on. The values are
// the wire values; both programs name them through this one enumeration.
#pragma once

#include <cstdint>

namespace quorvane::xpc {

enum UtunStatus : int64_t {
    UtunStatusRegisterSuccess = -1000,
    UtunStatusDisconnected = 0,
    UtunStatusConnected = 1,
    UtunStatusConnecting = 2,  // never sent by the helper
    UtunStatusNeedReconnect = 3,
    UtunStatusResetUDP = 4,      // never sent by the helper
    UtunStatusNotConnected = 5,  // the helper's state before any session; never sent
    UtunStatusDisconnecting = 6,
    UtunStatusRegisterFailed = -1,
    UtunStatusHeartbeatFailed = -2,  // never sent by the helper
    UtunStatusOpenUtunFailed = -3,
    UtunStatusConfigError = -4,
    UtunStatusDisconnectExecuted = -5,
    UtunStatusHeartCheckFailed = -6,
    UtunStatusResettingUDP = -7,
    UtunStatusSessionMismatch = -8,  // never sent by the helper
    UtunStatusGatewayChanged = -9,
    UtunStatusUtunAbnormal = -10,
    UtunStatusUtunMissing = -11,
    UtunStatusServerReconnect = -19,
};

}  // namespace quorvane::xpc
