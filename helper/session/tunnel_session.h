// The tunnel session as the process core sees it: the protocol calls that belong to the session,
// the session's part of the 2-second watchdog tick, and the session lock, which the process's
// exit path also takes.
#pragma once

#include <mutex>

#include <nlohmann/json.hpp>

namespace quorvane::helper {

// The session lock: taken by connect:, disconnect and the UDP reset, and by the exit path.
using SessionLock = std::recursive_timed_mutex;

class TunnelSession {
 public:
    virtual ~TunnelSession() = default;
    // Builds a session from a ConnectDictionary (null when the client sent none). Runs on the
    // calling client's serial queue and may block while the network is configured.
    virtual void connect(const nlohmann::json& connectDictionary) = 0;
    virtual void disconnect() = 0;
    virtual void wakeup_notify() = 0;
    virtual void network_notify() = 0;
    // First step of every watchdog tick, on the global queue: the default-gateway watch, which
    // does nothing while the session's default_gateway is empty. Returns without waiting for
    // the route changes it asks for.
    virtual void watchdogTick() = 0;
    virtual SessionLock& sessionLock() = 0;
};

}  // namespace quorvane::helper
