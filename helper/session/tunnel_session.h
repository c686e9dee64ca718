// The tunnel session as the process core sees it: the protocol calls that belong to the session
// and the session's part of the 2-second watchdog tick.
#pragma once

#include <nlohmann/json.hpp>

namespace quorvane::helper {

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
    // does nothing while the session's default_gateway is empty.
    virtual void watchdogTick() = 0;
};

// Until a session is wired in: every call does nothing.
class NullTunnelSession : public TunnelSession {
 public:
    void connect(const nlohmann::json&) override {}
    void disconnect() override {}
    void wakeup_notify() override {}
    void network_notify() override {}
    void watchdogTick() override {}
};

}  // namespace quorvane::helper
