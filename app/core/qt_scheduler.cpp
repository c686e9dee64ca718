/*
 * Runs tasks on the main thread or on a worker pool. Delayed tasks wait in timers_ under an id,
 * and the Qt timer carries nothing but that id, so cancelling means removing the map entry. The
 * mutex guards the map and the id counter and is not held while a task runs.
 */
#include "qt_scheduler.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace quorvane::app {

QtScheduler::QtScheduler(int workerThreads)
    : start_(std::chrono::steady_clock::now()), mainContext_(new QObject) {
    // Calls queued to the context run in its thread, so it is moved to the application's thread in
    // case the constructor runs elsewhere.
    if (auto* app = QCoreApplication::instance())
        mainContext_->moveToThread(app->thread());
    workers_.setMaxThreadCount(workerThreads);
}

QtScheduler::~QtScheduler() {
    // Worker tasks may still use this scheduler, so they finish before its timers and context go.
    workers_.waitForDone();
    {
        std::lock_guard lock(mutex_);
        timers_.clear();
    }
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

void QtScheduler::postMain(Task task) {
    QMetaObject::invokeMethod(mainContext_, std::move(task), Qt::QueuedConnection);
}

Scheduler::TimerId QtScheduler::postMainAfter(Duration delay, Task task) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = ++lastId_;
        // Registered before the timer exists, so the returned id can be cancelled at once.
        timers_.emplace(id, std::move(task));
    }
    const int ms = static_cast<int>(std::max<Duration::rep>(0, delay.count()));
    QObject* context = mainContext_;
    // A QTimer needs a thread with a Qt event loop. The queued hop provides it for callers on any
    // thread, and the delay starts counting when that call runs.
    QMetaObject::invokeMethod(
        context,
        [this, context, id, ms] {
            QTimer::singleShot(ms, Qt::PreciseTimer, context, [this, id] { fire(id); });
        },
        Qt::QueuedConnection);
    return id;
}

void QtScheduler::fire(TimerId id) {
    Task task;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end())
            return;  // cancelled
        task = std::move(it->second);
        timers_.erase(it);
    }
    // Called after the lock is released, so the task may itself schedule or cancel; std::mutex is
    // not recursive.
    task();
}

void QtScheduler::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    // The Qt timer still runs out, and fire() then finds no entry. An unknown id, or a task fire()
    // has already taken, is not affected.
    timers_.erase(id);
}

void QtScheduler::postWorker(Task task) {
    workers_.start(std::move(task));
}

}  // namespace quorvane::app
