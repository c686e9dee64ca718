/*
 * Limits lines with a token bucket: tokens_ starts at burst_, each line written costs one, and the
 * whole periods that have passed are paid in when the next write comes, so no timer is needed.
 */
#include "helper/core/rate_limited_log.h"

#include <string>

namespace quorvane::helper {

RateLimitedLog::RateLimitedLog(Sink sink, size_t burst, std::chrono::steady_clock::duration period,
                               Clock clock)
    : sink_(std::move(sink)),
      burst_(burst),
      period_(period),
      clock_(std::move(clock)),
      tokens_(burst),
      refilled_(clock_()) {}

void RateLimitedLog::write(std::string_view line) {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_();
        if (tokens_ < burst_ && now - refilled_ >= period_) {
            const auto periods = static_cast<size_t>((now - refilled_) / period_);
            tokens_ = std::min(burst_, tokens_ + periods);
            // Moves on by whole periods, so that the rest counts towards the next token: with a
            // period of 10 s and 25 s gone, two tokens return and 5 s carry over, unless the
            // bucket is now full.
            refilled_ += period_ * static_cast<long>(periods);
        }
        if (tokens_ == burst_)
            refilled_ = now;  // a full bucket starts its period afresh
        if (tokens_ == 0) {
            ++omitted_;
            return;
        }
        --tokens_;
        text.assign(line);
        if (omitted_ > 0) {
            text += " (" + std::to_string(omitted_) + " similar lines left out)";
            omitted_ = 0;
        }
    }
    // Called after mutex_ is released, so a slow sink keeps no other thread waiting for it; lines
    // of two threads may arrive in either order.
    sink_(text);
}

}  // namespace quorvane::helper
