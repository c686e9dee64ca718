// A Scheduler on a virtual clock for tests: nothing runs until the test advances the clock, and
// everything runs on the calling thread, in time order (serial and global queues alike).
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/scheduler.h"

namespace quorvane {

class ManualScheduler final : public Scheduler {
 public:
    Duration now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void postSerial(std::string_view queue, Task task) override {
        std::lock_guard lock(mutex_);
        serialPosts_.emplace_back(queue);
        add(now_, Entry{std::move(task), Duration::zero(), 0, std::string(queue)});
    }
    TimerId postSerialAfter(std::string_view queue, Duration delay, Task task) override {
        std::lock_guard lock(mutex_);
        const TimerId id = ++lastTimer_;
        add(now_ + delay, Entry{std::move(task), Duration::zero(), id, std::string(queue)});
        return id;
    }
    void postGlobal(Task task) override { postAfter(Duration::zero(), std::move(task)); }
    TimerId postAfter(Duration delay, Task task) override {
        std::lock_guard lock(mutex_);
        const TimerId id = ++lastTimer_;
        add(now_ + delay, Entry{std::move(task), Duration::zero(), id, {}});
        return id;
    }
    TimerId startRepeating(Duration first, Duration period, Task task) override {
        std::lock_guard lock(mutex_);
        const TimerId id = ++lastTimer_;
        add(now_ + first, Entry{std::move(task), period, id, {}});
        return id;
    }
    void cancel(TimerId id) override {
        if (id == 0)
            return;
        std::lock_guard lock(mutex_);
        cancelled_.insert(id);
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            it = it->second.timer == id ? tasks_.erase(it) : std::next(it);
        }
    }

    // Runs every task due by now + step, in time order, moving the clock to each task's time and
    // finally to now + step. Tasks posted while running take part when they are due.
    void advance(Duration step) {
        const Duration end = now() + step;
        while (runNext(end, false)) {
        }
        std::lock_guard lock(mutex_);
        now_ = end;
    }
    // Runs what is due now.
    void runDue() { advance(Duration::zero()); }
    // Runs only the global queue's tasks that are due now (and any they post there), leaving the
    // serial queues as they are: what a worker thread would do before the main thread's turn.
    void runGlobal() {
        while (runNext(now(), true)) {
        }
    }
    size_t pending() const {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    // The queue names of postSerial calls so far, in order.
    std::vector<std::string> serialPosts() const {
        std::lock_guard lock(mutex_);
        return serialPosts_;
    }

 private:
    struct Entry {
        Task task;
        Duration period{0};
        TimerId timer = 0;
        std::string queue;  // empty: the global queue
    };
    using Key = std::pair<Duration, uint64_t>;  // due time, order of posting

    void add(Duration due, Entry entry) { tasks_.emplace(Key{due, ++lastSeq_}, std::move(entry)); }

    // Runs the first task due by end (of the global queue only if globalOnly); false if none.
    bool runNext(Duration end, bool globalOnly) {
        Entry entry;
        {
            std::lock_guard lock(mutex_);
            auto it = tasks_.begin();
            while (it != tasks_.end() && globalOnly && !it->second.queue.empty())
                ++it;
            if (it == tasks_.end() || it->first.first > end)
                return false;
            now_ = std::max(now_, it->first.first);
            entry = std::move(it->second);
            tasks_.erase(it);
        }
        entry.task();
        std::lock_guard lock(mutex_);
        if (entry.period > Duration::zero() && !cancelled_.count(entry.timer)) {
            add(now_ + entry.period, std::move(entry));
        }
        return true;
    }

    mutable std::mutex mutex_;
    Duration now_{0};
    uint64_t lastSeq_ = 0;
    TimerId lastTimer_ = 0;
    std::map<Key, Entry> tasks_;
    std::set<TimerId> cancelled_;
    std::vector<std::string> serialPosts_;
};

}  // namespace quorvane
