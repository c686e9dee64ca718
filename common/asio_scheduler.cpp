/*
 * Runs tasks on a pool of threads that share one Asio context, either directly or through named
 * strands that run their tasks one at a time. Delayed and repeating tasks become Timer objects,
 * registered in timers_ and then armed on their strand; the handler of each wait runs the task,
 * then arms the next wait or forgets the timer. mutex_ guards the maps of queues and timers and
 * isn't held while a task runs.
 */
#include "common/asio_scheduler.h"

namespace quorvane {

// Shared by timers_ and the pending handlers, so a handler still has a valid object after the map
// entry is erased. Once built, the asio timer is touched only on its strand.
struct AsioScheduler::Timer {
    Timer(Strand where, TimerId timerId, Duration every, Task work)
        : strand(std::move(where)),
          timer(strand),
          id(timerId),
          period(every),
          task(std::move(work)) {}
    Strand strand;
    asio::steady_timer timer;
    const TimerId id;
    const Duration period;
    Task task;
    std::atomic<bool> cancelled{false};
};

AsioScheduler::AsioScheduler(unsigned threads)
    : work_(asio::make_work_guard(context_)), start_(std::chrono::steady_clock::now()) {
    if (threads == 0)
        threads = 1;
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { context_.run(); });
    }
}

AsioScheduler::~AsioScheduler() {
    shutdown();
}

void AsioScheduler::shutdown() {
    work_.reset();
    context_.stop();
    // Joins before taking mutex_, which a running task may need in cancel() or forget() to finish.
    // A pool thread must not call this, as it can't join itself.
    for (auto& thread : threads_) {
        if (thread.joinable())
            thread.join();
    }
    threads_.clear();
    std::lock_guard lock(mutex_);
    timers_.clear();
}

Scheduler::Duration AsioScheduler::now() const {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start_);
}

AsioScheduler::Strand AsioScheduler::serialQueue(std::string_view queue) {
    std::lock_guard lock(mutex_);
    auto it = queues_.find(queue);
    if (it == queues_.end()) {
        it = queues_.emplace(std::string(queue), asio::make_strand(context_)).first;
    }
    return it->second;
}

void AsioScheduler::postSerial(std::string_view queue, Task task) {
    asio::post(serialQueue(queue), std::move(task));
}

void AsioScheduler::postGlobal(Task task) {
    asio::post(context_, std::move(task));
}

Scheduler::TimerId AsioScheduler::postSerialAfter(std::string_view queue, Duration delay,
                                                  Task task) {
    return addTimer(serialQueue(queue), delay, Duration::zero(), std::move(task));
}

Scheduler::TimerId AsioScheduler::postAfter(Duration delay, Task task) {
    return addTimer(asio::make_strand(context_), delay, Duration::zero(), std::move(task));
}

Scheduler::TimerId AsioScheduler::startRepeating(Duration first, Duration period, Task task) {
    // A zero period would mean a one-shot timer to arm().
    if (period <= Duration::zero())
        period = Duration(1);
    return addTimer(asio::make_strand(context_), first, period, std::move(task));
}

// The timer lives on strand: the serial queue it serves, or a strand of its own for the global
// queue.
Scheduler::TimerId AsioScheduler::addTimer(Strand strand, Duration first, Duration period,
                                           Task task) {
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(mutex_);
        timer = std::make_shared<Timer>(std::move(strand), ++lastTimer_, period, std::move(task));
        timers_.emplace(timer->id, timer);
    }
    asio::post(timer->strand, [this, timer, first] {
        timer->timer.expires_after(first);
        arm(timer);
    });
    return timer->id;
}

// Runs on the timer's strand, so one timer's runs never overlap.
void AsioScheduler::arm(const std::shared_ptr<Timer>& timer) {
    timer->timer.async_wait([this, timer](const std::error_code& error) {
        // The flag catches a cancel() that comes after the wait has expired, when the handler is
        // already queued without an error.
        if (error || timer->cancelled)
            return;
        timer->task();
        if (timer->period == Duration::zero()) {
            forget(timer->id);
            return;
        }
        // The task may have cancelled its own timer.
        if (timer->cancelled)
            return;
        // Fixed rate: the next run is due one period after the previous due time.
        timer->timer.expires_at(timer->timer.expiry() + timer->period);
        // A due time already past fires at once, so after a 250 ms run with a 100 ms period the
        // missed runs follow back to back.
        arm(timer);
    });
}

void AsioScheduler::forget(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

// An unknown or finished id is ignored. A task already running isn't waited for.
void AsioScheduler::cancel(TimerId id) {
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(mutex_);
        const auto it = timers_.find(id);
        if (it == timers_.end())
            return;
        timer = it->second;
        timers_.erase(it);
    }
    timer->cancelled = true;
    asio::post(timer->strand, [timer] { timer->timer.cancel(); });
}

}  // namespace quorvane
