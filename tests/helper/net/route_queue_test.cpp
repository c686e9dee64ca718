#include "helper/net/route_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/manual_scheduler.h"

namespace quorvane::helper::net {
namespace {

struct RouteQueueTest : ::testing::Test {
    std::function<void()> recording(int run) {
        return [this, run] { ran.push_back(run); };
    }
    ManualScheduler scheduler;
    std::vector<int> ran;
};

TEST_F(RouteQueueTest, RunsInOrderOnItsSerialQueueWhenTheSchedulerRunsThem) {
    RouteQueue queue(scheduler);
    for (int run = 1; run <= 3; ++run) {
        queue.post(recording(run));
    }
    EXPECT_TRUE(ran.empty());
    scheduler.runDue();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(scheduler.serialPosts(), std::vector<std::string>(3, RouteQueue::kName));
}

// What was queued before a cancel never runs, whether the cancel comes from outside, from inside
// a run (which then finishes), or from the queue going away; what is queued after it runs.
TEST_F(RouteQueueTest, CancelDropsWhatIsQueuedAndNothingElse) {
    {
        RouteQueue queue(scheduler);
        queue.post(recording(1));
        queue.post(recording(2));
        queue.cancel();
        queue.post(recording(3));
        scheduler.runDue();
        EXPECT_EQ(ran, (std::vector<int>{3}));
    }
    ran.clear();
    {
        RouteQueue queue(scheduler);
        queue.post([&] {
            queue.cancel();
            ran.push_back(1);
        });
        queue.post(recording(2));
        scheduler.runDue();
        EXPECT_EQ(ran, (std::vector<int>{1}));
    }
    ran.clear();
    {
        auto queue = std::make_unique<RouteQueue>(scheduler);
        queue->post(recording(1));
        queue.reset();
        scheduler.runDue();
        EXPECT_TRUE(ran.empty());
        EXPECT_EQ(scheduler.pending(), 0u);
    }
}

// A run queued into an epoch that a cancel has ended does nothing, even when queued after it;
// one queued into the current epoch runs.
TEST_F(RouteQueueTest, ARunQueuedIntoAnEndedEpochDoesNothing) {
    RouteQueue queue(scheduler);
    const uint64_t before = queue.epoch();
    EXPECT_TRUE(queue.current(before));
    queue.cancel();
    EXPECT_FALSE(queue.current(before));
    queue.postIn(before, recording(1));
    queue.postIn(queue.epoch(), recording(2));
    scheduler.runDue();
    EXPECT_EQ(ran, (std::vector<int>{2}));
}

// postAndWait returns true once its task has run behind the queued ones, and false at once when
// a cancel drops it (the wait's limit is only a hang guard).
TEST_F(RouteQueueTest, PostAndWaitEndsWhenItsTaskRanOrWasCancelled) {
    RouteQueue queue(scheduler);
    for (const bool cancelled : {false, true}) {
        ran.clear();
        queue.post(recording(1));
        std::thread driver([&] {
            while (scheduler.pending() < 2) {
                std::this_thread::yield();
            }
            if (cancelled) {
                queue.cancel();
            }
            scheduler.runDue();
        });
        EXPECT_EQ(queue.postAndWait(recording(2), std::chrono::minutes(2)), !cancelled);
        driver.join();
        const std::vector<int> expected = cancelled ? std::vector<int>{} : std::vector<int>{1, 2};
        EXPECT_EQ(ran, expected);
    }
}

}  // namespace
}  // namespace quorvane::helper::net
