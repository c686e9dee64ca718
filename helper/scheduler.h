// Where the helper's work runs and when: named serial queues, the global queue (a small pool),
// delays and repeating timers on a monotonic clock. AsioScheduler drives the real daemon;
// ManualScheduler drives tests on a virtual clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace quorvane::helper {

class Scheduler {
 public:
    using Duration = std::chrono::milliseconds;
    using TimerId = uint64_t;
    using Task = std::function<void()>;

    virtual ~Scheduler() = default;

    // Monotonic time since an arbitrary start.
    virtual Duration now() const = 0;
    // Runs task on the serial queue of that name (made on first use), after what is queued
    // there; tasks of one queue never run at the same time.
    virtual void postSerial(std::string_view queue, Task task) = 0;
    // Runs task on the global queue; global tasks may run at the same time as each other.
    virtual void postGlobal(Task task) = 0;
    // Runs task on the global queue once delay has passed.
    virtual TimerId postAfter(Duration delay, Task task) = 0;
    // Runs task on the global queue after first, then every period; one timer's runs never
    // overlap. It runs until cancelled.
    virtual TimerId startRepeating(Duration first, Duration period, Task task) = 0;
    // Stops a delayed task or a repeating timer; no run starts after this returns (one that is
    // already running finishes). Unknown or finished ids are ignored.
    virtual void cancel(TimerId id) = 0;
};

}  // namespace quorvane::helper
