// One accepted client connection as the helper core sees it.
#pragma once

#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

namespace quorvane::helper {

class ClientChannel {
 public:
    virtual ~ClientChannel() = default;
    // Queues one message; messages leave in the order of the calls. Callable from any thread;
    // does nothing once the connection is closed.
    virtual void send(const nlohmann::json& message) = 0;
    // False once the client closed, the connection failed or close() was called.
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    // Waits at most timeout until every queued message has been handed to the system; true when
    // nothing is left. Must not be called on the connection's own serial queue.
    virtual bool waitSent(std::chrono::milliseconds timeout) = 0;
};

// Where accepted connections and their messages go.
class ConnectionDelegate {
 public:
    virtual ~ConnectionDelegate() = default;
    // A connection whose peer passed the client check, before its first message is read.
    virtual void acceptConnection(const std::shared_ptr<ClientChannel>& connection) = 0;
    // One decoded message, on the connection's own serial queue.
    virtual void handleMessage(const std::shared_ptr<ClientChannel>& connection,
                               const nlohmann::json& message) = 0;
};

}  // namespace quorvane::helper
