// Batches handed from one thread to another, in the order given, with a bound on how many wait:
// the giving thread waits for room, so a taker that falls behind slows the giver down (and the
// kernel's queue in front of the giver fills and drops) instead of this queue growing. Vectors
// come back to the giver empty with their capacity, so a steady stream allocates no batches.
// One giver and one taker; close() wakes both for good.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace tunnel_peer {

template <typename T>
class Handoff {
 public:
    explicit Handoff(std::size_t max_waiting) : max_waiting_(max_waiting) {}
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    // Queues batch behind the ones waiting and gives back an empty vector in its place; waits
    // while max_waiting batches wait. False, batch untouched, once closed.
    bool give(std::vector<T>& batch) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return closed_ || waiting_.size() < max_waiting_; });
        if (closed_)
            return false;
        waiting_.push_back(std::move(batch));
        batch = take_spare();
        lock.unlock();
        ready_.notify_one();
        return true;
    }

    // Replaces batch (whose items are dropped) with the oldest waiting one; waits for one.
    // False once closed.
    bool take(std::vector<T>& batch) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closed_ || !waiting_.empty(); });
        if (closed_)
            return false;
        batch.clear();
        spares_.push_back(std::move(batch));
        batch = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        room_.notify_one();
        return true;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        room_.notify_all();
        ready_.notify_all();
    }

 private:
    std::vector<T> take_spare() {
        if (spares_.empty())
            return {};
        std::vector<T> spare = std::move(spares_.back());
        spares_.pop_back();
        return spare;
    }

    const std::size_t max_waiting_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable ready_;
    std::deque<std::vector<T>> waiting_;
    std::vector<std::vector<T>> spares_;
    bool closed_ = false;
};

}  // namespace tunnel_peer
