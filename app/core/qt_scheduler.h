// The Scheduler of the real program: the Qt main thread (queued invocations and precise
// single-shot timers) and a pool of worker threads. Make it on the main thread, after the
// QCoreApplication.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "scheduler.h"

namespace quorvane::app {

class QtScheduler final : public Scheduler {
 public:
    explicit QtScheduler(int workerThreads = 2);
    ~QtScheduler() override;

    Duration now() const override;
    void postMain(Task task) override;
    TimerId postMainAfter(Duration delay, Task task) override;
    void cancel(TimerId id) override;
    void postWorker(Task task) override;

 private:
    void fire(TimerId id);

    const std::chrono::steady_clock::time_point start_;
    QObject* mainContext_;  // lives in the main thread; owns the timers
    QThreadPool workers_;
    std::mutex mutex_;
    TimerId lastId_ = 0;
    std::unordered_map<TimerId, Task> timers_;
};

}  // namespace quorvane::app
