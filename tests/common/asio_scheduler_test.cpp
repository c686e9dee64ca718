// The daemon's scheduler on the real clock; waits are generous and only bound failures.
#include "common/asio_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// Waits until pred holds, at most 10 seconds.
template <typename Pred>
bool eventually(Pred pred) {
    // The steady clock keeps the limit independent of changes to the system time; pred is tested
    // before the deadline, so a condition that already holds succeeds at once.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(AsioScheduler, ASerialQueueRunsItsTasksInOrderOneAtATime) {
    AsioScheduler scheduler(4);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    auto task = [&](int i) {
        return [&, i] {
            // fetch_add returns the value before the addition, so anything but 0 means another
            // task is between its own add and subtract.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            {
                // The test thread reads order while tasks still append to it, so both sides take
                // the mutex.
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            running.fetch_sub(1);
        };
    };
    // Delayed tasks of the queue run on it too, never beside its other tasks.
    for (int i = 0; i < 5; ++i)
        scheduler.postSerialAfter("q", std::chrono::milliseconds(i), task(1000 + i));
    for (int i = 0; i < 200; ++i)
        scheduler.postSerial("q", task(i));
    // 5 delayed and 200 immediate tasks make 205. Each task sets overlapped before it appends, so
    // the flag is final once all entries are there.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == 205;
    }));
    EXPECT_FALSE(overlapped);
    // The delayed tasks, numbered from 1000, may land anywhere between the others, so they are
    // filtered out before the order is checked.
    std::vector<int> immediate;
    for (int i : order) {
        if (i < 1000)
            immediate.push_back(i);
    }
    ASSERT_EQ(immediate.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(immediate[i], i);
}

TEST(AsioScheduler, DelayedTaskRunsNoEarlierThanItsDelay) {
    AsioScheduler scheduler(2);
    const auto posted = scheduler.now();
    // -1 marks a task that has not run yet.
    std::atomic<int64_t> ranAt{-1};
    scheduler.postAfter(50ms, [&] { ranAt = scheduler.now().count(); });
    ASSERT_TRUE(eventually([&] { return ranAt >= 0; }));
    // Only the lower bound is checked, because a loaded machine may run the task late.
    EXPECT_GE(ranAt - posted.count(), 50);
}

TEST(AsioScheduler, RepeatingTimerNeverOverlapsAndStopsWhenCancelled) {
    AsioScheduler scheduler(4);
    std::atomic<int> runs{0};
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    const auto id = scheduler.startRepeating(0ms, 1ms, [&] {
        if (running.fetch_add(1) != 0)
            overlapped = true;
        std::this_thread::sleep_for(3ms);  // longer than the period
        ++runs;
        running.fetch_sub(1);
    });
    ASSERT_TRUE(eventually([&] { return runs >= 5; }));
    scheduler.cancel(id);
    // A run may still be in progress at the cancel. It raises runs before it lowers running, so
    // the count taken at 0 includes it.
    ASSERT_TRUE(eventually([&] { return running == 0; }));
    const int after = runs;
    // 30 periods: a timer still alive would have run again by now.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(runs, after);
    EXPECT_FALSE(overlapped);
}

TEST(AsioScheduler, CancelledDelayedTaskNeverRuns) {
    AsioScheduler scheduler(2);
    std::atomic<bool> ran{false};
    const auto id = scheduler.postAfter(100ms, [&] { ran = true; });
    scheduler.cancel(id);
    scheduler.cancel(id + 1000);  // unknown ids are ignored
    // Twice the delay, so a task that was not cancelled would have run.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quorvane
