// The default-gateway watch, one step per watchdog tick while default_gateway is non-empty: it
// keeps the last three readings and reports a reading that differs from the one two ticks
// earlier.
#pragma once

#include <mutex>
#include <string>

#include "helper/net/helper_reporter.h"
#include "helper/session/session_network.h"
#include "xpc/utun_status.h"

namespace quorvane::helper {

class GatewayWatch {
 public:
    GatewayWatch(SessionNetwork& network, HelperReporter& reporter)
        : network_(network), reporter_(reporter) {}

    // One watchdog tick: a step when the watch is armed.
    void tick();
    // Arms the watch with a text that only needs to be non-empty.
    void arm();

 private:
    void step();
    void log(const std::string& text);

    SessionNetwork& network_;
    HelperReporter& reporter_;
    std::mutex mutex_;  // one step at a time
};

}  // namespace quorvane::helper
