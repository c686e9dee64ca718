// The Scheduler of the real program: the Qt main thread (queued invocations and precise
// single-shot timers) and a pool of worker threads for the global queue. The application has one
// serial queue, its main thread: every serial queue name runs there, in order. Make it on the
// main thread, after the QCoreApplication.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/scheduler.h"

namespace quorvane::app {

class QtScheduler final : public Scheduler {
 public:
    explicit QtScheduler(int workerThreads = 2);
    ~QtScheduler() override;

    Duration now() const override;
    void postSerial(std::string_view queue, Task task) override;
    TimerId postSerialAfter(std::string_view queue, Duration delay, Task task) override;
    void postGlobal(Task task) override;
    TimerId postAfter(Duration delay, Task task) override;
    TimerId startRepeating(Duration first, Duration period, Task task) override;
    void cancel(TimerId id) override;

 private:
    struct Timer;
    TimerId addTimer(Duration first, Duration period, bool onMain, Task task);
    void arm(TimerId id, Duration due);
    void fire(TimerId id);
    bool live(TimerId id);

    const std::chrono::steady_clock::time_point start_;
    QObject* mainContext_;  // lives in the main thread; owns the timers
    QThreadPool workers_;
    std::mutex mutex_;
    TimerId lastId_ = 0;
    std::unordered_map<TimerId, std::shared_ptr<Timer>> timers_;
};

}  // namespace quorvane::app
