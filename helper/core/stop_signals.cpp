/*
 * Handles stop signals in two stages: a plain handler notes the number in remembered, then arm
 * gives both signals to an asio signal_set and raises a noted one again, so that it takes the same
 * path as a new one.
 */
#include "helper/core/stop_signals.h"

#include <signal.h>

#include <csignal>

namespace quorvane::helper {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT};

// sig_atomic_t is the type a handler may write; 0 means none came, as no signal has that number.
volatile std::sig_atomic_t remembered = 0;

extern "C" void rememberStop(int signal) {
    remembered = signal;
}

// Keeps the handler in place and makes the calls it interrupts start again.
void restartInterruptedCalls(int signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0) {
        action.sa_flags |= SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

StopSignals::StopSignals() {
    struct sigaction action {};
    action.sa_handler = rememberStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

void StopSignals::arm(asio::io_context& context, std::function<void()> onStop) {
    signals_ = std::make_unique<asio::signal_set>(context, SIGTERM, SIGINT);
    for (const int signal : kStopSignals) {
        // Has to follow the signal_set's construction, which replaces the action set by the
        // constructor and its flags.
        restartInterruptedCalls(signal);
    }
    signals_->async_wait([onStop = std::move(onStop)](const std::error_code& error, int) {
        if (!error) {
            onStop();
        }
    });
    // Read only after the set has taken over: an earlier signal is in remembered and a later one
    // goes to the set, so none falls between.
    if (const int signal = remembered; signal != 0) {
        ::raise(signal);
    }
}

}  // namespace quorvane::helper
