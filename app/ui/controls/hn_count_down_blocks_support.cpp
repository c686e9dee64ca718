/*
 * Runs a block on the scheduler's main thread, once or repeatedly, with at most one post pending
 * per timer. Setting the fire date posts a delayed task, which calls fire(); that runs the block
 * and, for a repeating timer, moves the date ahead and posts again. Posted tasks hold the timer
 * weakly, so they do not keep it alive. Invalidation is final: nothing makes the timer valid
 * again.
 */
#include "hn_count_down_blocks_support.h"

#include <algorithm>

namespace quorvane::ui {

using Duration = Scheduler::Duration;

std::shared_ptr<HNCountDownBlocksSupport::Timer>
HNCountDownBlocksSupport::hncd_scheduledTimerWithTimeInterval(Scheduler& scheduler,
                                                              Duration interval, Block block,
                                                              bool repeats) {
    auto timer = std::make_shared<Timer>(scheduler, interval, std::move(block), repeats);
    // The first post is made here and not in the constructor, because weak_from_this() is empty
    // until a shared_ptr owns the timer.
    timer->setFireDate(scheduler.now() + interval);
    return timer;
}

void HNCountDownBlocksSupport::hncd_blockInvoke(Timer& timer) {
    if (timer.userInfo())
        timer.userInfo()();
}

// An interval below one unit of Duration is raised to one, because fire() divides by it.
HNCountDownBlocksSupport::Timer::Timer(Scheduler& scheduler, Duration interval, Block block,
                                       bool repeats)
    : scheduler_(scheduler),
      interval_(std::max(interval, Duration(1))),
      block_(std::move(block)),
      repeats_(repeats) {}

HNCountDownBlocksSupport::Timer::~Timer() {
    invalidate();
}

void HNCountDownBlocksSupport::Timer::setFireDate(Duration at) {
    if (!valid_)
        return;
    fireDate_ = at;
    schedule();
}

void HNCountDownBlocksSupport::Timer::invalidate() {
    valid_ = false;
    if (pending_ != 0)
        scheduler_.cancel(pending_);
    pending_ = 0;
}

void HNCountDownBlocksSupport::Timer::schedule() {
    if (pending_ != 0)
        scheduler_.cancel(pending_);
    const Duration delay = std::max(Duration::zero(), fireDate_ - scheduler_.now());
    pending_ = scheduler_.postMainAfter(delay, [self = weak_from_this()] {
        if (const auto timer = self.lock())
            timer->fire();
    });
}

void HNCountDownBlocksSupport::Timer::fire() {
    // This post has already run, so a later schedule() or invalidate() must not cancel its id.
    pending_ = 0;
    if (!valid_)
        return;
    // Hold the timer through its block, which may drop the owner's reference.
    const auto keep = shared_from_this();
    HNCountDownBlocksSupport::hncd_blockInvoke(*this);
    if (!valid_)
        return;
    if (!repeats_) {
        valid_ = false;
        return;
    }
    // The next fire on the schedule that lies ahead of now.
    const Duration now = scheduler_.now();
    // With a fire date of 1000, an interval of 1000 and now at 3500, missed is 2, so the date
    // moves three intervals to 4000.
    const auto missed = (now - fireDate_) / interval_;
    fireDate_ += (std::max<decltype(missed)>(missed, 0) + 1) * interval_;
    schedule();
}

}  // namespace quorvane::ui
