// A block-based scheduled timer on the scheduler's main thread. A repeating timer fires on its
// schedule (fire date, then every interval after it); a late fire skips the missed ones instead
// of catching up. The scheduler must outlive every timer that is still valid.
#pragma once

#include <functional>
#include <memory>

#include "common/scheduler.h"

namespace quorvane::ui {

class HNCountDownBlocksSupport {
 public:
    class Timer;
    using Block = std::function<void()>;

    HNCountDownBlocksSupport() = delete;

    // Schedules a timer whose first fire is interval from now and whose user info is the
    // block; a repeating one fires again every interval until invalidated. The caller keeps the
    // timer; a timer that nobody holds stops.
    static std::shared_ptr<Timer> hncd_scheduledTimerWithTimeInterval(Scheduler& scheduler,
                                                                      Scheduler::Duration interval,
                                                                      Block block, bool repeats);
    // Runs the block held as the firing timer's user info, when there is one.
    static void hncd_blockInvoke(Timer& timer);
};

class HNCountDownBlocksSupport::Timer : public std::enable_shared_from_this<Timer> {
 public:
    Timer(Scheduler& scheduler, Scheduler::Duration interval, Block block, bool repeats);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Moves the next fire to at (monotonic); a moment already past fires on the next pass.
    void setFireDate(Scheduler::Duration at);
    void invalidate();
    bool isValid() const { return valid_; }
    const Block& userInfo() const { return block_; }

 private:
    friend class HNCountDownBlocksSupport;
    void schedule();
    void fire();

    Scheduler& scheduler_;
    const Scheduler::Duration interval_;
    const Block block_;
    const bool repeats_;
    bool valid_ = true;
    Scheduler::Duration fireDate_{0};
    Scheduler::TimerId pending_ = 0;
};

}  // namespace quorvane::ui
