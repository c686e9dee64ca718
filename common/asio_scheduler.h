// The daemon's Scheduler: one asio io_context run by a small thread pool (the global queue), a
// strand per named serial queue, steady_timer for delays.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/scheduler.h"

namespace quorvane {

class AsioScheduler final : public Scheduler {
 public:
    using Strand = asio::strand<asio::io_context::executor_type>;

    explicit AsioScheduler(unsigned threads = 4);
    ~AsioScheduler() override;
    AsioScheduler(const AsioScheduler&) = delete;
    AsioScheduler& operator=(const AsioScheduler&) = delete;

    Duration now() const override;
    void postSerial(std::string_view queue, Task task) override;
    TimerId postSerialAfter(std::string_view queue, Duration delay, Task task) override;
    void postGlobal(Task task) override;
    TimerId postAfter(Duration delay, Task task) override;
    TimerId startRepeating(Duration first, Duration period, Task task) override;
    void cancel(TimerId id) override;

    asio::io_context& context() { return context_; }
    // The strand of a named serial queue, for asio objects that live on it.
    Strand serialQueue(std::string_view queue);
    // Stops the pool and waits for its threads; pending work is dropped. Not from a pool thread.
    void shutdown();

 private:
    struct Timer;
    TimerId addTimer(Strand strand, Duration first, Duration period, Task task);
    void arm(const std::shared_ptr<Timer>& timer);
    void forget(TimerId id);

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::map<std::string, Strand, std::less<>> queues_;
    std::map<TimerId, std::shared_ptr<Timer>> timers_;
    TimerId lastTimer_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace quorvane
