/*
 * Wraps tasks so that they check their context object before running, then hands them to the
 * scheduler.
 */
#include "main_thread_poster.h"

namespace quorvane::ui {

MainThreadPoster::MainThreadPoster(std::shared_ptr<Scheduler> scheduler, QObject* context)
    : scheduler_(std::move(scheduler)), context_(context) {}

MainThreadPoster::Task MainThreadPoster::guarded(Task task) const {
    // The QPointer is copied into the task and tested when it runs, not when it is posted.
    return [context = context_, task = std::move(task)] {
        if (context)
            task();
    };
}

void MainThreadPoster::post(Task task) const {
    scheduler_->postMain(guarded(std::move(task)));
}

Scheduler::TimerId MainThreadPoster::postAfter(std::chrono::milliseconds delay, Task task) const {
    return scheduler_->postMainAfter(delay, guarded(std::move(task)));
}

}  // namespace quorvane::ui
