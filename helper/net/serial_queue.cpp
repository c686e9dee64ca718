/*
 * Runs posted tasks one at a time, in order, on one thread. post, the destructor and loop share
 * tasks_ and stopping_ under mutex_, and wake_ tells the loop of a change to either.
 */
#include "helper/net/serial_queue.h"

#include <memory>

namespace quorvane::helper::net {

SerialQueue::SerialQueue() : thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SerialQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

bool SerialQueue::postAndWait(std::function<void()> task, std::chrono::milliseconds limit) {
    // Shared with the queued task, which may finish after the wait has timed out and this frame is
    // gone.
    struct Done {
        std::mutex mutex;
        std::condition_variable signal;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    post([task = std::move(task), done] {
        task();
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->signal.notify_all();
    });
    std::unique_lock lock(done->mutex);
    return done->signal.wait_for(lock, limit, [&] { return done->done; });
}

void SerialQueue::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Empty here means stopping_ is set, so tasks queued before the stop still run.
            if (tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs outside the lock, so a task may itself post.
        task();
    }
}

}  // namespace quorvane::helper::net
