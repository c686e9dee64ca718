/*
 * Runs tasks on the main thread, through calls queued to a context object there, or on a thread
 * pool. A delayed task is an entry in timers_: arm sets a single-shot timer on the main thread,
 * and fire looks the entry up by id, then runs the task there or hands it to the pool. Cancelling
 * only removes the entry, so a timer already armed still goes off but finds nothing. mutex_ guards
 * timers_ and lastId_, and is not held while a task runs.
 */
#include "qt_scheduler.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace quorvane::app {

struct QtScheduler::Timer {
    Task task;
    Duration period{0};  // zero: runs once
    Duration due{0};
    bool onMain = true;
};

QtScheduler::QtScheduler(int workerThreads)
    : start_(std::chrono::steady_clock::now()), mainContext_(new QObject) {
    if (auto* app = QCoreApplication::instance())
        mainContext_->moveToThread(app->thread());
    workers_.setMaxThreadCount(workerThreads);
}

QtScheduler::~QtScheduler() {
    {
        // Emptied before the wait: a repeating task still in the pool then fails its live check
        // and is not armed again.
        std::lock_guard lock(mutex_);
        timers_.clear();
    }
    workers_.waitForDone();
    // Timers and queued calls belong to the context; they die with it.
    if (QThread::currentThread() == mainContext_->thread()) {
        delete mainContext_;
    } else {
        mainContext_->deleteLater();
    }
}

Scheduler::Duration QtScheduler::now() const {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start_);
}

void QtScheduler::postSerial(std::string_view, Task task) {
    QMetaObject::invokeMethod(mainContext_, std::move(task), Qt::QueuedConnection);
}

Scheduler::TimerId QtScheduler::postSerialAfter(std::string_view, Duration delay, Task task) {
    return addTimer(delay, Duration::zero(), true, std::move(task));
}

void QtScheduler::postGlobal(Task task) {
    workers_.start(std::move(task));
}

Scheduler::TimerId QtScheduler::postAfter(Duration delay, Task task) {
    return addTimer(delay, Duration::zero(), false, std::move(task));
}

Scheduler::TimerId QtScheduler::startRepeating(Duration first, Duration period, Task task) {
    // A period of zero would mean a single run, so the shortest is one tick.
    return addTimer(first, std::max(period, Duration(1)), false, std::move(task));
}

Scheduler::TimerId QtScheduler::addTimer(Duration first, Duration period, bool onMain, Task task) {
    const Duration due = now() + first;
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = ++lastId_;
        timers_.emplace(id, std::make_shared<Timer>(Timer{std::move(task), period, due, onMain}));
    }
    arm(id, due);
    return id;
}

// The single-shot timer that wakes at due lives on the main thread, whoever asks for it.
void QtScheduler::arm(TimerId id, Duration due) {
    QObject* context = mainContext_;
    QMetaObject::invokeMethod(
        context,
        [this, context, id, due] {
            // Time spent in the queue comes off the delay: due in 100 ms and reached after 30, the
            // timer gets 70; when overdue, 0.
            const auto ms = std::max<Duration::rep>(0, (due - now()).count());
            QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, context,
                               [this, id] { fire(id); });
        },
        Qt::QueuedConnection);
}

void QtScheduler::fire(TimerId id) {
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end())
            return;  // cancelled
        // This copy keeps the task alive once the entry is erased, here or by cancel.
        timer = it->second;
        if (timer->onMain)
            timers_.erase(it);
    }
    if (timer->onMain) {
        timer->task();
        return;
    }
    workers_.start([this, id, timer] {
        // A cancel may have come while this run waited for a free worker.
        if (!live(id))
            return;
        timer->task();
        if (timer->period == Duration::zero()) {
            cancel(id);
            return;
        }
        // Fixed rate, and the next run is armed only once this one has ended: no overlap.
        timer->due += timer->period;
        // A task that cancels its own timer ends the series here. Late runs catch up: with due
        // 100, period 50 and a run that ends at 230, the next is due at 150 and fires at once.
        if (live(id))
            arm(id, timer->due);
    });
}

bool QtScheduler::live(TimerId id) {
    std::lock_guard lock(mutex_);
    return timers_.count(id) != 0;
}

void QtScheduler::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

}  // namespace quorvane::app
