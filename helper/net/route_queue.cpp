#include "helper/net/route_queue.h"

namespace quorvane::helper::net {

RouteQueue::RouteQueue(Scheduler& scheduler, std::string name)
    : scheduler_(scheduler), name_(std::move(name)) {}

RouteQueue::~RouteQueue() {
    cancel();
}

uint64_t RouteQueue::epoch() const {
    std::lock_guard lock(state_->mutex);
    return state_->epoch;
}

bool RouteQueue::current(uint64_t epoch) const {
    return this->epoch() == epoch;
}

void RouteQueue::post(std::function<void()> run) {
    postIn(epoch(), std::move(run));
}

void RouteQueue::postIn(uint64_t epoch, std::function<void()> run) {
    // The task holds the state, not this queue: it may run after the queue is gone, and then
    // finds its epoch over.
    scheduler_.postSerial(name_, [state = state_, epoch, run = std::move(run)] {
        {
            std::lock_guard lock(state->mutex);
            if (state->epoch != epoch) {
                return;
            }
            state->running = true;
            state->runner = std::this_thread::get_id();
        }
        run();
        {
            std::lock_guard lock(state->mutex);
            state->running = false;
            state->runner = {};
        }
        state->changed.notify_all();
    });
}

void RouteQueue::cancel() {
    std::unique_lock lock(state_->mutex);
    ++state_->epoch;
    state_->changed.notify_all();  // a postAndWait of the old epoch need not wait any longer
    if (state_->runner == std::this_thread::get_id()) {
        return;
    }
    state_->changed.wait(lock, [this] { return !state_->running; });
}

bool RouteQueue::postAndWait(std::function<void()> task, std::chrono::milliseconds limit) {
    auto done = std::make_shared<bool>(false);
    const uint64_t epoch = this->epoch();
    postIn(epoch, [state = state_, task = std::move(task), done] {
        task();
        std::lock_guard lock(state->mutex);
        *done = true;
    });
    std::unique_lock lock(state_->mutex);
    // Ends when the task has run, or when it was cancelled and nothing runs any more.
    state_->changed.wait_for(lock, limit,
                             [&] { return *done || (state_->epoch != epoch && !state_->running); });
    return *done;
}

}  // namespace quorvane::helper::net
