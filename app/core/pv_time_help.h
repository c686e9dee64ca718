// Wall-clock time for the usage report.
#pragma once

#include <QDateTime>

namespace quorvane::app {

class PVTimeHelp {
 public:
    PVTimeHelp() = delete;
    // Milliseconds since 1970, with fraction.
    static double milliSecondNow() {
        return static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    }
};

}  // namespace quorvane::app
