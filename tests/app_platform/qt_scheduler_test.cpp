// The Qt Scheduler: main-thread tasks in order, delays, cancellation, and the global queue's
// workers and timers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <vector>

#include "qt_scheduler.h"

using namespace quorvane::app;
using namespace std::chrono_literals;

namespace {

// Runs the main thread's events until done() or the limit.
template <typename Done>
bool spinUntil(Done done, std::chrono::milliseconds limit = 5s) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // The limit is checked between event passes, so one slow handler can overrun it. False
        // means that done() had not become true in time.
        if (timer.elapsed() > limit.count())
            return false;
        // Main-thread tasks get their turn here; without this call the tests would wait for work
        // that cannot run.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace

TEST(QtScheduler, MainTasksRunInOrderOnTheMainThread) {
    QtScheduler scheduler;
    std::vector<int> order;
    QThread* const main = QThread::currentThread();
    for (int i = 0; i < 5; ++i) {
        // The index is captured by value because the task runs after the loop has moved on; the
        // rest is captured by reference and outlives the wait below.
        scheduler.postMain([&, i] {
            EXPECT_EQ(QThread::currentThread(), main);
            order.push_back(i);
        });
    }
    ASSERT_TRUE(spinUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(QtScheduler, DelaysAndCancellation) {
    QtScheduler scheduler;
    std::vector<int> order;
    const auto start = scheduler.now();
    // The longest delay is posted first, so the expected 20, 60 shows order by due time and not by
    // posting.
    scheduler.postMainAfter(60ms, [&] { order.push_back(60); });
    scheduler.postMainAfter(20ms, [&] { order.push_back(20); });
    const auto cancelled = scheduler.postMainAfter(30ms, [&] { order.push_back(30); });
    // No events have been processed yet, so the 30 ms task cannot have run before it is cancelled.
    scheduler.cancel(cancelled);
    scheduler.cancel(999999);  // unknown ids are ignored
    ASSERT_TRUE(spinUntil([&] { return order.size() == 2; }));
    // The start was taken before posting, so the last task cannot properly finish the wait in
    // under 60 ms.
    EXPECT_GE(scheduler.now() - start, 60ms);
    EXPECT_EQ(order, (std::vector<int>{20, 60}));
    // The condition is never true, so this simply runs events for about 50 ms more, giving a
    // wrongly surviving task time to show up.
    spinUntil([] { return false; }, 50ms);
    EXPECT_EQ(order.size(), 2u);
}

TEST(QtScheduler, WorkerRunsOffTheMainThreadAndCanPostBack) {
    QtScheduler scheduler;
    QThread* const main = QThread::currentThread();
    // The worker writes this flag while the main thread may read it, hence the atomic; back is set
    // by the task posted to the main thread.
    std::atomic<bool> ranOnWorker{false};
    bool back = false;
    scheduler.postGlobal([&] {
        ranOnWorker = QThread::currentThread() != main;
        // A delayed task posted from the worker still runs on the main thread.
        scheduler.postMainAfter(5ms, [&] { back = QThread::currentThread() == main; });
    });
    ASSERT_TRUE(spinUntil([&] { return back; }));
    EXPECT_TRUE(ranOnWorker.load());
}

TEST(QtScheduler, GlobalTimersRunOnWorkersWithoutOverlapUntilCancelled) {
    QtScheduler scheduler;
    QThread* const main = QThread::currentThread();
    std::atomic<bool> delayedOnWorker{false};
    std::atomic<bool> delayedRan{false};
    scheduler.postAfter(5ms, [&] {
        delayedOnWorker = QThread::currentThread() != main;
        // Set last, so that a waiter who sees it true also sees the final delayedOnWorker.
        delayedRan = true;
    });
    std::atomic<int> runs{0};
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> onMain{false};
    const auto id = scheduler.startRepeating(0ms, 1ms, [&] {
        // fetch_add returns the count before the addition: 0 for a lone run, 1 or more if another
        // run is still inside.
        if (running.fetch_add(1) != 0)
            overlapped = true;
        if (QThread::currentThread() == main)
            onMain = true;
        // A 3 ms run under a 1 ms period makes further ticks fall due during the run, which is
        // what could cause an overlap.
        QThread::msleep(3);  // longer than the period
        // Counted before running drops, so once running is 0 the finished run is already included
        // in runs.
        ++runs;
        running.fetch_sub(1);
    });
    ASSERT_TRUE(spinUntil([&] { return runs >= 5 && delayedRan; }));
    scheduler.cancel(id);
    // A run may have been under way at the cancel; it is waited out before the count is taken, or
    // its late increment would look like a new run.
    ASSERT_TRUE(spinUntil([&] { return running == 0; }));
    const int after = runs;
    spinUntil([] { return false; }, 30ms);
    EXPECT_EQ(runs, after);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(onMain);
    EXPECT_TRUE(delayedOnWorker);
}
