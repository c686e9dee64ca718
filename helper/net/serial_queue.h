// A serial work queue on its own thread (the route queue): tasks run one after another.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvane::helper::net {

class SerialQueue {
 public:
    SerialQueue();
    // Runs what is queued, then stops the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task);
    // Queues task behind everything queued before and waits until it has run, at most limit.
    // Returns false when the limit passed first (the task still runs later).
    bool postAndWait(std::function<void()> task, std::chrono::milliseconds limit);

 private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorvane::helper::net
