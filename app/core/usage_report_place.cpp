/*
 * A process-wide flag marks the place as taken, so concurrent take() calls have one winner.
 */
#include "usage_report_place.h"

namespace quorvane::app {

namespace {

std::atomic<bool>& placeTaken() {
    static std::atomic<bool> taken{false};
    return taken;
}

}  // namespace

std::shared_ptr<UsageReportPlace> UsageReportPlace::take() {
    if (placeTaken().exchange(true))
        return nullptr;
    return std::shared_ptr<UsageReportPlace>(new UsageReportPlace());
}

UsageReportPlace::~UsageReportPlace() {
    free();
}

void UsageReportPlace::free() {
    // Without the holder's own flag, a second release could free a place another report has since
    // taken.
    if (held_.exchange(false))
        placeTaken().store(false);
}

}  // namespace quorvane::app
