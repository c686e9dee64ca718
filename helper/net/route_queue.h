// The route queue: runs of route changes that run one after another on a serial queue of the
// helper's Scheduler, behind the set-up that queued them. Cancelling makes everything queued so
// far do nothing and waits only for the run in progress, so a tear-down or an exit never waits
// for queued adds and nothing queued is applied after it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/scheduler.h"

namespace quorvane::helper::net {

class RouteQueue {
 public:
    static constexpr const char* kName = "com.yelto.Quorvane.cmdRouteQueue";

    explicit RouteQueue(Scheduler& scheduler, std::string name = kName);
    // Cancels what is queued; tasks still held by the scheduler then do nothing.
    ~RouteQueue();
    RouteQueue(const RouteQueue&) = delete;
    RouteQueue& operator=(const RouteQueue&) = delete;

    // The stretch between two cancels that runs queued now belong to.
    uint64_t epoch() const;
    // Whether no cancel has come since epoch was read; a long run asks between its steps.
    bool current(uint64_t epoch) const;
    // Queues one run; it does nothing if cancel() is called before it starts.
    void post(std::function<void()> run);
    // Queues one run that does nothing unless epoch is still current when it starts.
    void postIn(uint64_t epoch, std::function<void()> run);
    // Everything queued so far does nothing; returns once the run in progress, if any, has ended.
    // Called from inside a run, it returns at once (the rest of that run still goes on).
    void cancel();
    // Queues task behind everything queued and waits until it has run, at most limit. False
    // when the limit passed first or the task was cancelled. Needs the scheduler to run on
    // another thread: never call it from the thread that drives a virtual clock.
    bool postAndWait(std::function<void()> task, std::chrono::milliseconds limit);

 private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        uint64_t epoch = 0;
        bool running = false;
        std::thread::id runner;
    };

    Scheduler& scheduler_;
    const std::string name_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvane::helper::net
