// The two interfaces that the helper and the application offer each other over the local socket.
// Both programs implement one and call the other through the message codec.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::xpc {

// Called with [short version, build], e.g. ["1.0", "66"].
using VersionReply = std::function<void(const std::vector<std::string>& version)>;

// Exported by the helper, called by the application.
class HelperToolProtocol {
 public:
    virtual ~HelperToolProtocol() = default;
    // Brings a tunnel session up from a ConnectDictionary (null when the caller sent none).
    virtual void connect(const nlohmann::json& connectDictionary) = 0;
    virtual void disconnect() = 0;
    // Removes the network configuration and ends the helper.
    virtual void stop() = 0;
    virtual void wakeup_notify() = 0;
    virtual void network_notify() = 0;
    // Answers the helper's version pair asynchronously through reply.
    virtual void getVersionwithReply(VersionReply reply) = 0;
};

// Exported by the application, called by the helper.
class ClientProtocol {
 public:
    virtual ~ClientProtocol() = default;
    // A UtunStatus code.
    virtual void connectStaute(int64_t code) = 0;
    // A progress text: an object of string entries, the text under "msg".
    virtual void connectDic(const nlohmann::json& logDictionary) = 0;
};

}  // namespace quorvane::xpc
