// The one guard for work that comes back late: a task posted for a context object runs on the
// main thread only while that object lives. Completions of the account service and timers of the
// window use it, so a screen or controller that is gone is never called.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

#include "common/scheduler.h"

namespace quorvane::ui {

class MainThreadPoster {
 public:
    using Task = std::function<void()>;

    // Made on the main thread, while context lives.
    MainThreadPoster(std::shared_ptr<Scheduler> scheduler, QObject* context);

    // Runs task on the main thread, unless the context is gone by then. Any thread.
    void post(Task task) const;
    // The same after delay; the timer can be cancelled through the scheduler.
    Scheduler::TimerId postAfter(std::chrono::milliseconds delay, Task task) const;
    Scheduler& scheduler() const { return *scheduler_; }

 private:
    Task guarded(Task task) const;

    std::shared_ptr<Scheduler> scheduler_;
    QPointer<QObject> context_;  // read on the main thread only
};

}  // namespace quorvane::ui
