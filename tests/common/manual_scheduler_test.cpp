// The virtual clock both programs' tests run on: time order across queues, the global queue on its
// own, and cancellation.
#include "common/manual_scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

using namespace std::chrono_literals;

TEST(ManualScheduler, RunsEveryQueueInTimeOrderAndMovesTheClock) {
    ManualScheduler scheduler;
    std::vector<std::string> ran;
    // The label is copied into the task, while the time is read only when the task runs.
    auto note = [&](std::string what) {
        return [&, what] { ran.push_back(what + "@" + std::to_string(scheduler.now().count())); };
    };
    // Posted out of time order on purpose, so that running in posting order would fail.
    scheduler.postMainAfter(30ms, note("main30"));
    scheduler.postAfter(10ms, note("global10"));
    scheduler.postSerialAfter("q", 20ms, note("q20"));
    scheduler.postMain(note("main0"));
    scheduler.postGlobal(note("global0"));
    // Posted while running and due within the step: it runs in the same advance.
    scheduler.postAfter(5ms, [&] { scheduler.postMainAfter(1ms, note("nested6")); });

    // The 5 ms task posts to main with 1 ms more, due at 6 and so ahead of global10; main30 lies
    // beyond the step and stays pending.
    scheduler.advance(25ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"main0@0", "global0@0", "nested6@6", "global10@10",
                                             "q20@20"}));
    // The clock ends at the step's end, not at the last task's 20 ms.
    EXPECT_EQ(scheduler.now(), 25ms);
    EXPECT_EQ(scheduler.pending(), 1u);
    // Only the plain postMain is listed; the delayed posts and the global one are not.
    EXPECT_EQ(scheduler.serialPosts(), (std::vector<std::string>{"main"}));
}

TEST(ManualScheduler, RunGlobalLeavesTheSerialQueuesWaiting) {
    ManualScheduler scheduler;
    std::vector<std::string> ran;
    scheduler.postMain([&] { ran.push_back("main"); });
    scheduler.postGlobal([&] {
        ran.push_back("global");
        scheduler.postGlobal([&] { ran.push_back("global again"); });
        scheduler.postMain([&] { ran.push_back("main from global"); });
    });
    scheduler.postAfter(1ms, [&] { ran.push_back("global later"); });

    // Also runs the global task posted during the run, but not the one due at 1 ms, since the
    // clock stays at 0.
    scheduler.runGlobal();
    EXPECT_EQ(ran, (std::vector<std::string>{"global", "global again"}));
    // Runs what is due without moving the clock: both main tasks, in posting order, while "global
    // later" remains as the one pending task.
    scheduler.runDue();
    EXPECT_EQ(ran,
              (std::vector<std::string>{"global", "global again", "main", "main from global"}));
    EXPECT_EQ(scheduler.pending(), 1u);
}

TEST(ManualScheduler, CancelStopsDelaysAndRepeatsButNotPlainPosts) {
    ManualScheduler scheduler;
    int ticks = 0;
    bool delayed = false;
    bool posted = false;
    // Declared before the timer starts because the callback captures it by reference and needs the
    // id at its third tick.
    Scheduler::TimerId repeating = 0;
    repeating = scheduler.startRepeating(0ms, 10ms, [&] {
        if (++ticks == 3)
            scheduler.cancel(repeating);  // from inside its own run
    });
    const auto delay = scheduler.postMainAfter(5ms, [&] { delayed = true; });
    scheduler.postMain([&] { posted = true; });
    scheduler.cancel(delay);
    scheduler.cancel(0);     // no timer: nothing is touched
    scheduler.cancel(4242);  // unknown
    // Ticks fall at 0, 10 and 20 ms; the cancel in the third one prevents those from 30 ms on.
    scheduler.advance(100ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(delayed);
    EXPECT_TRUE(posted);
    // The cancelled repeat must not leave a next run queued.
    EXPECT_EQ(scheduler.pending(), 0u);
}

}  // namespace
}  // namespace quorvane
