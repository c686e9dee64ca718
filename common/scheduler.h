// Where work runs and when, for both programs: named serial queues, the global queue (a small
// pool of threads), delays and repeating timers on a monotonic clock. The application's main
// thread is the serial queue named kMainQueue. Each program brings its own implementation of the
// real thing; ManualScheduler drives tests on a virtual clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

namespace quorvane {

class Scheduler {
 public:
    using Duration = std::chrono::milliseconds;
    using TimerId = uint64_t;
    using Task = std::function<void()>;

    // The serial queue of the application's main (user-interface) thread.
    static constexpr std::string_view kMainQueue = "main";

    virtual ~Scheduler() = default;

    // Monotonic time since an arbitrary start.
    virtual Duration now() const = 0;
    // Runs task on the serial queue of that name (made on first use), after what is queued
    // there; tasks of one queue never run at the same time. Callable from any thread.
    virtual void postSerial(std::string_view queue, Task task) = 0;
    // Runs task on that serial queue once delay has passed. Callable from any thread.
    virtual TimerId postSerialAfter(std::string_view queue, Duration delay, Task task) = 0;
    // Runs task on the global queue (never the main thread); global tasks may run at the same
    // time as each other.
    virtual void postGlobal(Task task) = 0;
    // Runs task on the global queue once delay has passed.
    virtual TimerId postAfter(Duration delay, Task task) = 0;
    // Runs task on the global queue after first, then every period; one timer's runs never
    // overlap. It runs until cancelled.
    virtual TimerId startRepeating(Duration first, Duration period, Task task) = 0;
    // Stops a delayed task or a repeating timer; no run starts after this returns (one that is
    // already running finishes). Unknown or finished ids, and 0, are ignored.
    virtual void cancel(TimerId id) = 0;

    // The main thread's queue, by name.
    void postMain(Task task) { postSerial(kMainQueue, std::move(task)); }
    TimerId postMainAfter(Duration delay, Task task) {
        return postSerialAfter(kMainQueue, delay, std::move(task));
    }
};

}  // namespace quorvane
