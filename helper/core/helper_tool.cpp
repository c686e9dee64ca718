#include "helper/core/helper_tool.h"

#include <unistd.h>

#include <exception>
#include <string>

#include <quorvane/build_config.h>

#include "helper/net/daemon_log.h"
#include "xpc/messages.h"

namespace quorvane::helper {

using nlohmann::json;

HelperTool::HelperTool(Scheduler& scheduler, ExitFunction exitProcess,
                       std::chrono::milliseconds exitLockTimeout)
    : scheduler_(scheduler),
      exitProcess_(std::move(exitProcess)),
      exitLockTimeout_(exitLockTimeout) {}

HelperTool::~HelperTool() {
    stopWatchdog();
}

std::shared_ptr<ClientChannel> HelperTool::currentClient() const {
    std::lock_guard lock(clientMutex_);
    return xpcConnection_.lock();
}

void HelperTool::acceptConnection(const std::shared_ptr<ClientChannel>& connection) {
    if (!connection)
        return;
    {
        // The hello goes first, before any code or text can reach the new connection; holding
        // the status lock across both steps means a code stored after the client has read its
        // hello always goes to this connection.
        std::lock_guard status(statusMutex_);
        connection->send(xpc::helloMessage(static_cast<int64_t>(::getpid())));
        std::lock_guard lock(clientMutex_);
        xpcConnection_ = connection;
    }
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

void HelperTool::setUtunStatus(int64_t code) {
    std::lock_guard lock(statusMutex_);
    // Stored first: the read loop lets packets through on the stored code, so the application
    // never sees "connected" before packets flow.
    utunStatus_ = code;
    if (auto client = currentClient())
        client->send(xpc::connectStauteMessage(code));
}

void HelperTool::setConnectDic(const json& logDictionary) {
    if (auto client = currentClient())
        client->send(xpc::connectDicMessage(logDictionary));
}

void HelperTool::connect(const json& connectDictionary) {
    session_->connect(connectDictionary);
}
void HelperTool::disconnect() {
    session_->disconnect();
}
void HelperTool::wakeup_notify() {
    session_->wakeup_notify();
}
void HelperTool::network_notify() {
    session_->network_notify();
}

void HelperTool::stop() {
    setConnectDic({{"msg", "进程结束"}});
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
    if (exiting_)
        return;
    session_->watchdogTick();

    const auto client = currentClient();
    if (client && client->isOpen()) {
        remoteRetryConut_ = kWatchdogBudget;
        return;
    }
    if (--remoteRetryConut_ > 0)
        return;
    setConnectDic({{"msg", "进程通信失败. 退出当前程序"}});
    exitAfterCleanUp();
}

void HelperTool::exitAfterCleanUp() {
    if (beginExit())
        finishExit();
}

bool HelperTool::beginExit() {
    bool expected = false;
    if (!exiting_.compare_exchange_strong(expected, true))
        return false;
    stopWatchdog();
    return true;
}

void HelperTool::finishExit() {
    std::unique_lock lock(sessionLock_, std::defer_lock);
    if (!lock.try_lock_for(exitLockTimeout_)) {
        daemonLog("the session did not yield its lock in time; removing the network set-up anyway");
    }
    try {
        if (network_)
            network_->dealDisconnect();
    } catch (const std::exception& error) {
        daemonLog(std::string("network clean-up failed: ") + error.what());
    }
    if (const auto client = currentClient(); client && !client->waitSent(kExitSendTimeout))
        daemonLog("the client did not take the last messages in time");
    exitProcess_(0);
}

}  // namespace quorvane::helper
