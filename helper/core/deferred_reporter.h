// A reporter for objects that must exist before the HelperTool they report to: it forwards to
// a target set once, before anything reports.
#pragma once

#include <atomic>

#include "helper/net/helper_reporter.h"

namespace quorvane::helper {

class DeferredReporter final : public HelperReporter {
 public:
    void setTarget(HelperReporter& target) { target_.store(&target); }
    void setUtunStatus(int64_t code) override {
        if (auto* target = target_.load())
            target->setUtunStatus(code);
    }
    void setConnectDic(const nlohmann::json& logDictionary) override {
        if (auto* target = target_.load())
            target->setConnectDic(logDictionary);
    }

 private:
    std::atomic<HelperReporter*> target_{nullptr};
};

}  // namespace quorvane::helper
