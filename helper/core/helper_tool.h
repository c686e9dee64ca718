// The helper's controller: serves the newest accepted client, forwards the session's status codes
// and progress texts to it, answers the version request, and ends the process (after removing the
// network configuration) on stop or when the client has been gone for three watchdog ticks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/scheduler.h"
#include "helper/core/client_channel.h"
#include "helper/net/network_setup.h"
#include "helper/session/session_host.h"
#include "helper/session/tunnel_session.h"
#include "xpc/protocols.h"
#include "xpc/utun_status.h"

namespace quorvane::helper {

class HelperTool final : public SessionHost,
                         public xpc::HelperToolProtocol,
                         public ConnectionDelegate {
 public:
    // Ends the process; the real one is _exit, which runs no static destructors.
    using ExitFunction = std::function<void(int status)>;

    static constexpr std::chrono::milliseconds kWatchdogPeriod{2000};
    static constexpr int32_t kWatchdogBudget = 3;
    // How long the exit waits for the texts already queued for the client to leave.
    static constexpr std::chrono::milliseconds kExitSendTimeout{1000};

    // init: stores UtunStatusNotConnected without telling anyone.
    HelperTool(Scheduler& scheduler, ExitFunction exitProcess,
               std::chrono::milliseconds exitLockTimeout = std::chrono::seconds(5));
    ~HelperTool() override;

    // Wire in the session and the network set-up it owns the tear-down of (both made after the
    // HelperTool they report to); call once each, before the first connection is accepted.
    void setSession(TunnelSession& session) { session_ = &session; }
    void setNetwork(NetworkSetup& network) { network_ = &network; }
    // SessionHost.
    SessionLock& sessionLock() override { return sessionLock_; }
    Scheduler& scheduler() override { return scheduler_; }

    // ConnectionDelegate. Accepting makes the connection the one used for callbacks, sends it the
    // hello and restarts the watchdog.
    void acceptConnection(const std::shared_ptr<ClientChannel>& connection) override;
    void handleMessage(const std::shared_ptr<ClientChannel>& connection,
                       const nlohmann::json& message) override;

    // HelperReporter. A code is sent and stored under one lock, so codes reach the client in the
    // order in which they were stored; without a client a code is only stored.
    void setUtunStatus(int64_t code) override;
    void setConnectDic(const nlohmann::json& logDictionary) override;
    int64_t utunStatus() const override { return utunStatus_.load(); }

    // HelperToolProtocol.
    void connect(const nlohmann::json& connectDictionary) override;
    void disconnect() override;
    void stop() override;
    void wakeup_notify() override;
    void network_notify() override;
    void getVersionwithReply(xpc::VersionReply reply) override;

    // One watchdog tick: the session's gateway watch, then the client-presence check.
    void connect_remote_check();
    int32_t remoteRetryConut() const { return remoteRetryConut_.load(); }

    // Takes the session lock (waiting at most the exit lock timeout), removes the network
    // configuration, lets what is queued for the client leave (briefly) and ends the process with
    // status 0. Only the first call acts; messages that arrive after it are ignored.
    void exitAfterCleanUp();

 private:
    // Marks the process as ending; false when it already was.
    bool beginExit();
    void finishExit();
    std::shared_ptr<ClientChannel> currentClient() const;
    void restartWatchdog();
    void stopWatchdog();

    Scheduler& scheduler_;
    NetworkSetup* network_ = nullptr;
    const ExitFunction exitProcess_;
    const std::chrono::milliseconds exitLockTimeout_;
    NullTunnelSession nullSession_;
    TunnelSession* session_ = &nullSession_;

    SessionLock sessionLock_;
    std::mutex statusMutex_;          // orders setUtunStatus calls
    mutable std::mutex clientMutex_;  // guards xpcConnection_
    std::weak_ptr<ClientChannel> xpcConnection_;
    std::atomic<int64_t> utunStatus_{xpc::UtunStatusNotConnected};

    std::mutex watchdogMutex_;  // one tick at a time, also across a watchdog restart
    std::mutex timerMutex_;     // guards checkMainAppTimer_
    std::optional<Scheduler::TimerId> checkMainAppTimer_;
    std::atomic<int32_t> remoteRetryConut_{0};
    std::atomic<bool> exiting_{false};
};

}  // namespace quorvane::helper
