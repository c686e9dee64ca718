/*
 * Builds the JSON messages of the local socket and turns received ones back into method calls or
 * plain fields. A call goes out through call or callWith; on arrival a dispatch function looks up
 * its name, checks the arguments and only then invokes the interface. Version replies and hellos
 * carry no "call", so dispatchToClient answers NotACall for them and parseVersionReply and
 * parseHello read them instead. No state is kept between messages: an id passed in the request and
 * repeated in the reply ties the two together.
 */
#include "messages.h"

namespace quorvane::xpc {

using nlohmann::json;

namespace {

json call(const char* name) {
    return json{{"call", name}};
}

// json::array fixes the shape, so the argument stays one entry whatever it holds. A plain brace
// list could turn a single ["k", 1] argument into the object {"k": 1}.
json callWith(const char* name, json argument) {
    json message = call(name);
    message["args"] = json::array({std::move(argument)});
    return message;
}

// The one argument of a call, or nothing when "args" is not an array of exactly one entry.
const json* singleArgument(const json& message) {
    const auto args = message.find("args");
    if (args == message.end() || !args->is_array() || args->size() != 1)
        return nullptr;
    return &(*args)[0];
}

// The library's is_number_integer is also true for unsigned values, and its parser stores
// non-negative integers as unsigned. So -5 takes the first branch and 5 the second, where
// 9223372036854775808 is one too large and gives nothing. A float such as 3.0 gives nothing
// either.
std::optional<int64_t> asInt64(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u <= static_cast<uint64_t>(INT64_MAX))
            return static_cast<int64_t>(u);
    }
    return std::nullopt;
}

// The returned pointer refers to the text inside message and is valid only while message lives
// unchanged.
const std::string* callName(const json& message) {
    if (!message.is_object())
        return nullptr;
    const auto it = message.find("call");
    if (it == message.end() || !it->is_string())
        return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

// A null dictionary travels as "args": [null], which dispatchToHelper accepts.
json connectMessage(const json& connectDictionary) {
    return callWith(kCallConnect, connectDictionary);
}
json disconnectMessage() {
    return call(kCallDisconnect);
}
json stopMessage() {
    return call(kCallStop);
}
json wakeupNotifyMessage() {
    return call(kCallWakeupNotify);
}
json networkNotifyMessage() {
    return call(kCallNetworkNotify);
}
json getVersionMessage(int64_t id) {
    json message = call(kCallGetVersion);
    message["id"] = id;
    return message;
}

json versionReplyMessage(int64_t id, const std::vector<std::string>& version) {
    return json{{"reply", id}, {"result", version}};
}
json connectStauteMessage(int64_t code) {
    return callWith(kCallConnectStaute, code);
}
json connectDicMessage(const json& logDictionary) {
    return callWith(kCallConnectDic, logDictionary);
}
json helloMessage(int64_t pid) {
    return json{{"hello", {{"pid", pid}}}};
}

const char* toString(DispatchResult result) {
    switch (result) {
        case DispatchResult::Dispatched:
            return "dispatched";
        case DispatchResult::NotACall:
            return "not a call";
        case DispatchResult::UnknownCall:
            return "unknown call";
        case DispatchResult::BadArguments:
            return "arguments of the wrong type";
    }
    return "?";
}

DispatchResult dispatchToHelper(const json& message, HelperToolProtocol& helper,
                                const std::function<void(json)>& sendReply) {
    // Dispatched means that the method was called, not that its work succeeded. Calls without
    // parameters ignore any "args" they carry.
    const std::string* name = callName(message);
    if (name == nullptr)
        return DispatchResult::NotACall;

    if (*name == kCallConnect) {
        // A null argument stands for a missing dictionary, which the session reports itself.
        const json* dic = singleArgument(message);
        if (dic == nullptr || !(dic->is_object() || dic->is_null())) {
            return DispatchResult::BadArguments;
        }
        helper.connect(*dic);
    } else if (*name == kCallDisconnect) {
        helper.disconnect();
    } else if (*name == kCallStop) {
        helper.stop();
    } else if (*name == kCallWakeupNotify) {
        helper.wakeup_notify();
    } else if (*name == kCallNetworkNotify) {
        helper.network_notify();
    } else if (*name == kCallGetVersion) {
        // Without an id there is nobody to answer: the reply is skipped.
        const auto idField = message.find("id");
        if (idField == message.end())
            return DispatchResult::BadArguments;
        const auto id = asInt64(*idField);
        if (!id)
            return DispatchResult::BadArguments;
        // The callback owns copies of sendReply and the id, so it does not depend on message or on
        // this function's parameters if the answer comes after the return. With an empty sendReply
        // the answer is dropped.
        helper.getVersionwithReply([sendReply, id = *id](const std::vector<std::string>& version) {
            if (sendReply)
                sendReply(versionReplyMessage(id, version));
        });
    } else {
        return DispatchResult::UnknownCall;
    }
    return DispatchResult::Dispatched;
}

DispatchResult dispatchToClient(const json& message, ClientProtocol& client) {
    const std::string* name = callName(message);
    if (name == nullptr)
        return DispatchResult::NotACall;

    // Null here is not yet an error: the name is checked first, so an unknown call with bad
    // arguments is reported as UnknownCall. Unlike connect:, connectDic: does not take a null
    // argument.
    const json* argument = singleArgument(message);
    if (*name == kCallConnectStaute) {
        const auto code = argument ? asInt64(*argument) : std::nullopt;
        if (!code)
            return DispatchResult::BadArguments;
        client.connectStaute(*code);
    } else if (*name == kCallConnectDic) {
        if (argument == nullptr || !argument->is_object())
            return DispatchResult::BadArguments;
        client.connectDic(*argument);
    } else {
        return DispatchResult::UnknownCall;
    }
    return DispatchResult::Dispatched;
}

std::optional<VersionReplyFields> parseVersionReply(const json& message) {
    if (!message.is_object())
        return std::nullopt;
    const auto reply = message.find("reply");
    const auto result = message.find("result");
    if (reply == message.end() || result == message.end() || !result->is_array()) {
        return std::nullopt;
    }
    const auto id = asInt64(*reply);
    if (!id)
        return std::nullopt;
    VersionReplyFields fields;
    fields.id = *id;
    // Entries that are not text are skipped and leave no gap: ["1.0", 66] gives just "1.0", so
    // positions can shift.
    for (const auto& entry : *result) {
        if (entry.is_string())
            fields.result.push_back(entry.get<std::string>());
    }
    return fields;
}

std::optional<int64_t> parseHello(const json& message) {
    if (!message.is_object())
        return std::nullopt;
    const auto hello = message.find("hello");
    if (hello == message.end() || !hello->is_object())
        return std::nullopt;
    const auto pid = hello->find("pid");
    if (pid == hello->end())
        return std::nullopt;
    // The id rules apply to the pid as well: a text or a fraction gives nothing.
    return asInt64(*pid);
}

}  // namespace quorvane::xpc
