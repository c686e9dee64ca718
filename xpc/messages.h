// The JSON objects that travel on the local socket, and their dispatch to the two interfaces.
//
//   application to helper: {"call": "connect:", "args": [ConnectDictionary]}, {"call":
//   "disconnect"},
//                          {"call": "stop"}, {"call": "wakeup_notify"}, {"call": "network_notify"},
//                          {"call": "getVersionwithReply:", "id": N}
//   helper to application: {"reply": N, "result": ["1.0", "66"]},
//                          {"call": "connectStaute:", "args": [code]},
//                          {"call": "connectDic:", "args": [HelperLogDictionary]},
//                          {"hello": {"pid": PID}} once, first on every accepted connection
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocols.h"

namespace quorvane::xpc {

inline constexpr const char* kCallConnect = "connect:";
inline constexpr const char* kCallDisconnect = "disconnect";
inline constexpr const char* kCallStop = "stop";
inline constexpr const char* kCallWakeupNotify = "wakeup_notify";
inline constexpr const char* kCallNetworkNotify = "network_notify";
inline constexpr const char* kCallGetVersion = "getVersionwithReply:";
inline constexpr const char* kCallConnectStaute = "connectStaute:";
inline constexpr const char* kCallConnectDic = "connectDic:";

// Builders, application to helper.
nlohmann::json connectMessage(const nlohmann::json& connectDictionary);
nlohmann::json disconnectMessage();
nlohmann::json stopMessage();
nlohmann::json wakeupNotifyMessage();
nlohmann::json networkNotifyMessage();
nlohmann::json getVersionMessage(int64_t id);

// Builders, helper to application.
nlohmann::json versionReplyMessage(int64_t id, const std::vector<std::string>& version);
nlohmann::json connectStauteMessage(int64_t code);
nlohmann::json connectDicMessage(const nlohmann::json& logDictionary);
nlohmann::json helloMessage(int64_t pid);

enum class DispatchResult {
    Dispatched,
    NotACall,      // no "call" text (and, on the client side, not a reply or hello either)
    UnknownCall,   // a call this side does not implement
    BadArguments,  // a known call whose arguments have the wrong form
};
const char* toString(DispatchResult result);

// Calls the HelperToolProtocol method that message names. A version request's answer is handed to
// sendReply as a complete reply object. Never throws on malformed input.
DispatchResult dispatchToHelper(const nlohmann::json& message, HelperToolProtocol& helper,
                                const std::function<void(nlohmann::json)>& sendReply);

// Calls the ClientProtocol method that message names. Never throws on malformed input.
DispatchResult dispatchToClient(const nlohmann::json& message, ClientProtocol& client);

struct VersionReplyFields {
    int64_t id = 0;
    std::vector<std::string> result;  // the array's text entries; others are left out
};
// The fields of a version reply, or nothing when message is not one.
std::optional<VersionReplyFields> parseVersionReply(const nlohmann::json& message);
// The helper's process identifier from its hello, or nothing when message is not one.
std::optional<int64_t> parseHello(const nlohmann::json& message);

}  // namespace quorvane::xpc
