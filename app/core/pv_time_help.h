// Wall-clock time for the usage report.
#pragma once

#include <chrono>

namespace quorvane::app {

class PVTimeHelp {
 public:
    PVTimeHelp() = delete;
    // Milliseconds since 1970, with fraction.
    static double milliSecondNow() {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration<double, std::milli>(since).count();
    }
};

}  // namespace quorvane::app
