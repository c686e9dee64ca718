/*
 * Carries client calls to the session and decides when the process ends. Accepting a client
 * refills the watchdog budget and restarts the timer, whose ticks spend that budget while nobody
 * is connected. A stop call and an exhausted budget both pass through beginExit, which lets one
 * caller through, and then finishExit, which cleans up the network, waits briefly for queued
 * output and exits.
 */
#include "helper/core/helper_tool.h"

#include <exception>
#include <string>

#include <quorvane/build_config.h>

#include "helper/net/daemon_log.h"
#include "xpc/messages.h"

namespace quorvane::helper {

using nlohmann::json;

HelperTool::HelperTool(Scheduler& scheduler, ClientRegistry& clients, TunnelSession& session,
                       NetworkSetup& network, ExitFunction exitProcess,
                       std::chrono::milliseconds exitLockTimeout)
    : scheduler_(scheduler),
      clients_(clients),
      session_(session),
      network_(network),
      exitProcess_(std::move(exitProcess)),
      exitLockTimeout_(exitLockTimeout) {}

HelperTool::~HelperTool() {
    stopWatchdog();
}

void HelperTool::acceptConnection(const std::shared_ptr<ClientChannel>& connection) {
    if (!connection)
        return;
    clients_.accept(connection);
    // A new client starts with the full budget, so one that is gone before the first tick is
    // still given three ticks.
    remoteRetryConut_ = kWatchdogBudget;
    restartWatchdog();
}

void HelperTool::handleMessage(const std::shared_ptr<ClientChannel>& connection,
                               const json& message) {
    if (exiting_)
        return;
    // A version reply goes back on the connection that asked, not to the newest one.
    std::weak_ptr<ClientChannel> asker = connection;
    try {
        const auto result = xpc::dispatchToHelper(message, *this, [asker](json reply) {
            if (auto channel = asker.lock())
                channel->send(reply);
        });
        if (result != xpc::DispatchResult::Dispatched) {
            daemonLog(std::string("ignored a client message: ") + xpc::toString(result));
        }
    } catch (const std::exception& error) {
        // Client input must never end the daemon, also where a handler trips over it.
        daemonLog(std::string("a client call failed: ") + error.what());
    }
}

void HelperTool::connect(const json& connectDictionary) {
    session_.connect(connectDictionary);
}
void HelperTool::disconnect() {
    session_.disconnect();
}
void HelperTool::wakeup_notify() {
    session_.wakeup_notify();
}
void HelperTool::network_notify() {
    session_.network_notify();
}

void HelperTool::stop() {
    clients_.setConnectDic({{"msg", "进程结束"}});
    // The clean-up runs off the connection's own queue, which must stay free for the text to
    // leave.
    if (beginExit())
        scheduler_.postGlobal([this] { finishExit(); });
}

void HelperTool::getVersionwithReply(xpc::VersionReply reply) {
    if (!reply)
        return;
    scheduler_.postGlobal([reply = std::move(reply)] {
        reply({QUORVANE_VERSION_SHORT, QUORVANE_VERSION_BUILD});
    });
}

void HelperTool::restartWatchdog() {
    std::lock_guard lock(timerMutex_);
    // Checked under the timer lock because beginExit sets the flag before it takes that lock: a
    // restart either sees the flag or leaves a timer that stopWatchdog then cancels.
    if (exiting_)
        return;
    if (checkMainAppTimer_)
        scheduler_.cancel(*checkMainAppTimer_);
    checkMainAppTimer_ = scheduler_.startRepeating(std::chrono::milliseconds(0), kWatchdogPeriod,
                                                   [this] { connect_remote_check(); });
}

void HelperTool::stopWatchdog() {
    std::lock_guard lock(timerMutex_);
    if (checkMainAppTimer_)
        scheduler_.cancel(*checkMainAppTimer_);
    checkMainAppTimer_.reset();
}

void HelperTool::connect_remote_check() {
    std::lock_guard tick(watchdogMutex_);
    // Checked after the lock is won, since an exit may have begun while this tick waited for
    // another.
    if (exiting_)
        return;
    session_.watchdogTick();

    // The application is gone only when no accepted connection is left.
    if (clients_.anyOpen()) {
        remoteRetryConut_ = kWatchdogBudget;
        return;
    }
    // If the last client closes just after a tick at 0 s, the ticks at 2, 4 and 6 s leave 2, 1 and
    // 0, and the third one exits.
    if (--remoteRetryConut_ > 0)
        return;
    clients_.setConnectDic({{"msg", "进程通信失败. 退出当前程序"}});
    // Runs inside the tick with watchdogMutex_ held, so nothing on the exit path may take that
    // mutex, and cancelling the timer must not wait for the running tick.
    exitAfterCleanUp();
}

void HelperTool::exitAfterCleanUp() {
    if (beginExit())
        finishExit();
}

bool HelperTool::beginExit() {
    bool expected = false;
    // A stop call and a watchdog tick can arrive together; the exchange lets just one of them go
    // on to the clean-up.
    if (!exiting_.compare_exchange_strong(expected, true))
        return false;
    stopWatchdog();
    return true;
}

void HelperTool::finishExit() {
    // Once taken, the lock is kept until the process ends, so work that needs it cannot start
    // between the clean-up and the exit. A session that holds it too long delays the exit by the
    // timeout but cannot prevent it.
    std::unique_lock lock(session_.sessionLock(), std::defer_lock);
    if (!lock.try_lock_for(exitLockTimeout_)) {
        daemonLog("the session did not yield its lock in time; removing the network set-up anyway");
    }
    try {
        // An exception here is logged and goes no further, so the process still reaches its exit.
        network_.dealDisconnect();
    } catch (const std::exception& error) {
        daemonLog(std::string("network clean-up failed: ") + error.what());
    }
    // Comes after the clean-up, so a slow client cannot hold up the removal of the network
    // configuration.
    if (const auto client = clients_.newest(); client && !client->waitSent(kExitSendTimeout))
        daemonLog("the client did not take the last messages in time");
    exitProcess_(0);
}

}  // namespace quorvane::helper
