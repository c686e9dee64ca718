// The default-gateway watch, one step per watchdog tick while default_gateway is non-empty: it
// keeps the last three readings and reports a reading that differs from the one two ticks
// earlier, and asks the network set-up to move the session's routes onto the new gateway without
// waiting for the move, so a watchdog tick never waits on the route queue. It owns its readings;
// the session starts it with the gateway its set-up used.
#pragma once

#include <mutex>
#include <string>
#include <vector>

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
    // After a set-up: the gateway it used is the default gateway and the last three readings.
    void start(const std::string& gateway);
    // Disarms the watch; the readings stay.
    void disarm();

    std::string default_gateway() const;
    std::vector<std::string> gatewayArray() const;

 private:
    void step();
    void log(const std::string& text);

    SessionNetwork& network_;
    HelperReporter& reporter_;
    std::mutex stepMutex_;            // one step at a time
    mutable std::mutex fieldsMutex_;  // defaultGateway_, gatewayArray_
    std::string defaultGateway_;
    std::vector<std::string> gatewayArray_;
};

}  // namespace quorvane::helper
