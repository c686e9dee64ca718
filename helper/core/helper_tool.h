// The helper's controller: dispatches the clients' calls to the session, answers the version
// request on the connection that asked, and ends the process (after removing the network
// configuration) on stop or once no accepted client has been open for three watchdog ticks.
// Codes and texts reach the clients through the ClientRegistry, which the session and the network
// set-up report to as well; the tool is made last and calls downwards only.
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
#include "helper/core/client_registry.h"
#include "helper/net/network_setup.h"
#include "helper/session/tunnel_session.h"
#include "xpc/protocols.h"

namespace quorvane::helper {

class HelperTool final : public xpc::HelperToolProtocol, public ConnectionDelegate {
 public:
    // Ends the process; the real one is _exit, which runs no static destructors.
    using ExitFunction = std::function<void(int status)>;

    static constexpr std::chrono::milliseconds kWatchdogPeriod{2000};
    static constexpr int32_t kWatchdogBudget = 3;
    // How long the exit waits for the texts already queued for the client to leave.
    static constexpr std::chrono::milliseconds kExitSendTimeout{1000};

    // Everything given outlives the tool. The watchdog starts with the first accepted client.
    HelperTool(Scheduler& scheduler, ClientRegistry& clients, TunnelSession& session,
               NetworkSetup& network, ExitFunction exitProcess,
               std::chrono::milliseconds exitLockTimeout = std::chrono::seconds(5));
    ~HelperTool() override;
    HelperTool(const HelperTool&) = delete;
    HelperTool& operator=(const HelperTool&) = delete;

    // ConnectionDelegate. Accepting makes the connection the newest client (after its hello),
    // gives the watchdog its full budget and restarts it.
    void acceptConnection(const std::shared_ptr<ClientChannel>& connection) override;
    void handleMessage(const std::shared_ptr<ClientChannel>& connection,
                       const nlohmann::json& message) override;

    // HelperToolProtocol.
    void connect(const nlohmann::json& connectDictionary) override;
    void disconnect() override;
    void stop() override;
    void wakeup_notify() override;
    void network_notify() override;
    void getVersionwithReply(xpc::VersionReply reply) override;

    // One watchdog tick: the session's gateway watch, then the client-presence check, which
    // spends the budget only while no accepted connection is open.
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
    void restartWatchdog();
    void stopWatchdog();

    Scheduler& scheduler_;
    ClientRegistry& clients_;
    TunnelSession& session_;
    NetworkSetup& network_;
    const ExitFunction exitProcess_;
    const std::chrono::milliseconds exitLockTimeout_;

    std::mutex watchdogMutex_;  // one tick at a time, also across a watchdog restart
    std::mutex timerMutex_;     // guards checkMainAppTimer_
    std::optional<Scheduler::TimerId> checkMainAppTimer_;
    std::atomic<int32_t> remoteRetryConut_{0};
    std::atomic<bool> exiting_{false};
};

}  // namespace quorvane::helper
