// A Scheduler on a virtual clock for tests: nothing runs until the test advances the clock or
// drains the queues, and everything runs on the calling thread.
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "scheduler.h"

namespace quorvane::app {

class ManualScheduler final : public Scheduler {
 public:
    Duration now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void postMain(Task task) override { postMainAfter(Duration::zero(), std::move(task)); }
    TimerId postMainAfter(Duration delay, Task task) override {
        std::lock_guard lock(mutex_);
        const TimerId id = ++lastId_;
        timers_.emplace(Key{now_ + delay, id}, std::move(task));
        return id;
    }
    void cancel(TimerId id) override {
        std::lock_guard lock(mutex_);
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->first.second == id) {
                timers_.erase(it);
                return;
            }
        }
    }
    void postWorker(Task task) override {
        std::lock_guard lock(mutex_);
        worker_.push_back(std::move(task));
    }

    // Runs every task that is due by now + step, in time order, moving the clock to each task's
    // time and finally to now + step. Tasks posted while running take part if they are due.
    void advance(Duration step) {
        const Duration end = now() + step;
        for (;;) {
            Task task;
            {
                std::lock_guard lock(mutex_);
                auto first = timers_.begin();
                if (first == timers_.end() || first->first.first > end) {
                    now_ = end;
                    return;
                }
                now_ = first->first.first;
                task = std::move(first->second);
                timers_.erase(first);
            }
            task();
        }
    }
    // Runs what is due now on the main thread.
    void runDue() { advance(Duration::zero()); }
    // Runs queued worker tasks (and any they queue) on the calling thread.
    void runWorker() {
        for (;;) {
            std::vector<Task> batch;
            {
                std::lock_guard lock(mutex_);
                batch.swap(worker_);
            }
            if (batch.empty())
                return;
            for (auto& task : batch)
                task();
        }
    }
    size_t pendingTimers() const {
        std::lock_guard lock(mutex_);
        return timers_.size();
    }

 private:
    using Key = std::pair<Duration, TimerId>;
    mutable std::mutex mutex_;
    Duration now_{0};
    TimerId lastId_ = 0;
    std::map<Key, Task> timers_;
    std::vector<Task> worker_;
};

}  // namespace quorvane::app
