// SIGTERM and SIGINT (systemctl stop, an interrupt) for the helper's whole life: caught from the
// first line of main, so that none ends the process before the network set-up is undone; acted on
// once armed, which main does after the start-up clean-up has run, so that a stop during that
// clean-up lets it finish and still leaves nothing behind. System calls that a signal interrupts
// are restarted.
//
// Made once by main on the main thread and never destroyed; the stop runs on the context's
// threads. Nothing here fails: a signal that cannot be caught keeps the system's action.
#pragma once

#include <asio.hpp>

#include <functional>
#include <memory>

namespace quorvane::helper {

class StopSignals {
 public:
    // Catches both signals from now on; one that arrives is remembered until arm.
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // From now on a stop signal, or one remembered, calls onStop once on the context's threads.
    void arm(asio::io_context& context, std::function<void()> onStop);

 private:
    std::unique_ptr<asio::signal_set> signals_;
};

}  // namespace quorvane::helper
