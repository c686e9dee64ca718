// What opening the tunnel interface gives back to the session that asked for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "helper/net/utun_device.h"

namespace quorvane::helper::net {

struct OpenedUtun {
    // The open interface; null when the attempt failed.
    std::shared_ptr<UtunDevice> device;
    // 0, or the code the attempt failed with, already reported: UtunStatusOpenUtunFailed (-3)
    // when no unit opens, UtunStatusConfigError (-4) when the interface or a tunnel route could
    // not be set up. Either way the caller's disconnect removes what the attempt left.
    int64_t status = 0;
    // The physical gateway the server host routes were added through ("" when none could be
    // read); empty when the set-up did not get that far.
    std::optional<std::string> gateway;
};

}  // namespace quorvane::helper::net
