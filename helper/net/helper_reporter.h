// What the helper's parts report to the application: status codes and progress texts.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace quorvane::helper {

class HelperReporter {
 public:
    virtual ~HelperReporter() = default;
    // Stores a UtunStatus code and sends it to the current client, if any.
    virtual void setUtunStatus(int64_t code) = 0;
    // Sends a progress text (a JSON object of string entries, the text under "msg").
    virtual void setConnectDic(const nlohmann::json& logDictionary) = 0;
};

}  // namespace quorvane::helper
