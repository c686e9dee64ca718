// Where the application's work runs and when: the main thread, a worker, and delays on a
// monotonic clock. The Qt implementation drives the real program; ManualScheduler drives tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace quorvane::app {

class Scheduler {
 public:
    using Duration = std::chrono::milliseconds;
    using TimerId = uint64_t;
    using Task = std::function<void()>;

    virtual ~Scheduler() = default;

    // Monotonic time since an arbitrary start.
    virtual Duration now() const = 0;
    // Runs task on the main thread, after what is already queued there. Callable from any thread.
    virtual void postMain(Task task) = 0;
    // Runs task on the main thread once delay has passed. Callable from any thread.
    virtual TimerId postMainAfter(Duration delay, Task task) = 0;
    // Cancels a delayed task that has not run yet; unknown or finished ids are ignored.
    virtual void cancel(TimerId id) = 0;
    // Runs task on a worker thread (never the main thread).
    virtual void postWorker(Task task) = 0;
};

}  // namespace quorvane::app
