// The application's connection controller: it keeps the privileged helper installed, running and
// of the application's own version, owns the link to it, turns a connect into a session request,
// hands the session to the helper, follows the helper's status reports, reconnects after
// failures, forwards wake and network-back to the helper, drops the tunnel after three minutes
// without a network, and reports each attempt's outcome.
//
// Threads: the main thread runs every timer, every link, wake and network event, and every
// delegate call; the account service's answers arrive on its worker thread. status, xpcStatus and
// the flags are atomic; the other fields are confined to the main thread or guarded.
#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account_service_error.h"
#include "common/scheduler.h"
#include "connect_account.h"
#include "helper_installer.h"
#include "helper_link.h"
#include "reachability_monitor.h"
#include "rsa_key_pair.h"
#include "user_defaults.h"
#include "wake_signal.h"

namespace quorvane::app {

// The application's tunnel state. The values 0 to 6 are the helper's non-negative status codes,
// which are stored unchanged (as are codes above 6).
enum WQStatus : uint64_t {
    WQStatusDisconnected = 0,
    WQStatusConnected = 1,
    WQStatusConnecting = 2,
    WQStatusReconnecting = 3,
    WQStatusReconnectPending = 4,
    WQStatusFailed = 5,
    WQStatusDisconnecting = 6,
};

// The helper's availability as the application sees it.
enum WQXPCStatus : uint64_t {
    WQXPCStatusNotInstalled = 0,
    WQXPCStatusStarting = 1,
    WQXPCStatusReady = 2,
    WQXPCStatusFailed = 3,
    WQXPCStatusUpdating = 4,
};

// The controller's reports to the user interface. All calls arrive on the main thread.
class ConnnectHelpDelegate {
 public:
    virtual ~ConnnectHelpDelegate() = default;
    // After every change of status (msg empty), and once with WQStatusFailed and a text when the
    // helper's registration fails or the helper refuses the session (code -4); status is then
    // unchanged, and the helper's tear-down codes follow.
    virtual void connectStatus(WQStatus status, const QString& msg) = 0;
    // After every change of xpcStatus.
    virtual void helperWQXPCStatus(WQXPCStatus status) = 0;
    // Declared for the interface's completeness; never called.
    virtual void connectResult(const QJsonObject& result) = 0;
};

// Everything the controller works with. The factory below fills it with the real services.
struct ConnnectHelpSeams {
    std::shared_ptr<Scheduler> scheduler;
    std::unique_ptr<HelperLink> link;
    std::unique_ptr<HelperInstaller> installer;
    std::unique_ptr<ReachabilityMonitor> reachability;
    std::unique_ptr<WakeSignal> wake;
    std::shared_ptr<ConnectAccount> account;
    std::shared_ptr<UserDefaults> defaults;   // "BootEntryKey" (auto-connect)
    QString versionShort;                     // the application's own version, e.g. "1.0"
    QString versionBuild;                     // and build, e.g. "66"
    std::function<void(const QString&)> log;  // the log hook; none discards
};

class ConnnectHelp final : private HelperLinkObserver {
 public:
    using ConnectCompletion = std::function<void(const std::optional<AccountServiceError>& error)>;

    // Stores the delegate (may be null) and the seams; nothing runs until start().
    ConnnectHelp(ConnnectHelpDelegate* delegate, ConnnectHelpSeams seams);
    ~ConnnectHelp() override;
    ConnnectHelp(const ConnnectHelp&) = delete;
    ConnnectHelp& operator=(const ConnnectHelp&) = delete;

    // The start path: the key pair, then the helper (poll it, or install it first), the wake
    // signal and the network watch. Main thread, once.
    void start();

    // The delegate is called on the main thread only; change it there.
    void setDelegate(ConnnectHelpDelegate* delegate);

    // ---- state read by the user interface
    WQStatus status() const { return static_cast<WQStatus>(status_.load()); }
    WQXPCStatus xpcStatus() const { return static_cast<WQXPCStatus>(xpcStatus_.load()); }
    QString user_ISP() const;
    void setUser_ISP(const QString& isp);
    bool disconnectFromUser() const { return disconnectFromUser_.load(); }
    void setDisconnectFromUser(bool value) { disconnectFromUser_.store(value); }
    bool disconnectNotShowMain() const { return disconnectNotShowMain_.load(); }
    void setDisconnectNotShowMain(bool value) { disconnectNotShowMain_.store(value); }
    bool isReconnect() const { return isReconnect_.load(); }
    bool isReconnecting() const { return isReconnecting_.load(); }
    bool isDisconnectFrom3Min() const { return isDisconnectFrom3Min_.load(); }
    // Seconds since 1970 at the last report of WQStatusConnected; 0 before.
    double connectTime() const { return connectTime_.load(); }
    // The last ConnectDictionary handed to the helper (main thread).
    QJsonObject loginDic() const;

    // ---- helper installation and link
    void installHelper();
    void checkAndSet();
    void tryXPCConnect();
    void tryConnectXPC(int n);
    void connectToHelperTool();
    xpc::HelperToolProtocol& getConnect();
    void setXpcStatus(WQXPCStatus s);
    void stopHelper();

    // ---- connection control
    // Error codes (domain "QV") of a connect that fails before or after the account service.
    static constexpr int kNoUserCode = -101;         // nobody is signed in
    static constexpr int kUndecryptableCode = -102;  // the session values did not decrypt
    static constexpr int kUnsendableCode = -103;     // the session does not fit one frame

    // Connects: the session request, then the helper. completion (may be empty) runs on the main
    // thread with the error of a failed session request, or none once the session went on to the
    // helper.
    void connectWithBlock(ConnectCompletion completion);
    // Hands d to the helper; a helper without a hello on the link (it went away) is connected
    // again and given up to 2 s to say hello, after which the attempt fails and polling starts.
    void login(const QJsonObject& d);
    void disconnect();
    void retryConnect(int n);
    void setStatus(WQStatus s);
    void connectStaute(int64_t code) override;
    void connectDic(const nlohmann::json& logDictionary) override;
    void receiveWakeNote();
    void monitorReachabilityStatus();
    void closeUtun();
    void cost_time_upload(bool ok);

    // ---- the RSA key pair
    void opensslGenerate();
    // The public key's base64 body ("mtls"), or the empty text.
    QString opensslPubKey() const;
    // A session value decrypted with the private key; nothing when it yields no text.
    std::optional<QString> opensslDecodePriKey(const QString& text) const;
    // Key helpers beside the connect road. PEM texts of the current pair (the private one stays
    // in memory), the public half made into a key of its own, and raw RSA with PKCS#1 v1.5
    // padding in both directions; nothing on any failure.
    static QString stringFromData(const QByteArray& data);
    QString opensslReadPublicKeyPEM() const;
    QString opensslReadPrivateeyPEM() const;
    // Makes the public key from the pair's public PEM text; false when there is none.
    bool opensslCreatPublcKey();
    // With the key of opensslCreatPublcKey when made, else with the pair.
    std::optional<QByteArray> opensslPubcliKeyEncrypt(const QByteArray& data) const;
    std::optional<QByteArray> opensslPublicKeyDecrypt(const QByteArray& data) const;
    std::optional<QByteArray> opensslPrivateKeyDecrypt(const QByteArray& data) const;
    std::optional<QByteArray> opensslPrivateEncrypt(const QByteArray& data) const;

 private:
    void helperLinkInvalidated() override;
    void helperLinkInterrupted() override;

    void applog(const QString& text) const;
    void later(Scheduler::Duration delay, std::function<void()> task);
    void onMain(std::function<void()> task);
    Scheduler::Task guarded(std::function<void()> task) const;
    int64_t monotonicMillis() const;

    void tellStatus();
    // The delegate is told WQStatusFailed with msg; status is not changed.
    void tellFailure(const QString& msg);
    void tellXpcStatus(WQXPCStatus s);
    void runInstallation(bool checkAfter);
    void afterInstall(bool installed);
    void checkAndSetThen(std::function<void()> next);
    void poll(int n, uint64_t generation);
    void onVersionReply(const std::vector<std::string>& version);
    void reconnectStep(int64_t code, bool heartbeat);
    // Runs task now when no session handed to the helper is still open, else once the helper
    // reports that session's end (or the link to it is gone).
    void afterHelperSessionEnds(std::function<void()> task);
    // The session handed to the helper has ended (its code 0, or the link went); a task waiting
    // for that runs.
    void helperSessionEnded();
    void sendSessionRequest(const ConnectCompletion& completion);
    void loginWhenHelperRuns(const QJsonObject& d, int checksLeft);
    void onSessionAnswer(const ConnectAccount::User& user, bool sentKey,
                         const std::optional<QJsonObject>& answer,
                         const std::optional<AccountServiceError>& error,
                         const ConnectCompletion& completion);
    void failSessionRequest(const AccountServiceError& error, const ConnectCompletion& completion);
    void onReachability(NetworkReachability reachability);
    bool forwardingAllowed() const;
    bool autoConnect() const;

    ConnnectHelpDelegate* delegate_;
    ConnnectHelpSeams seams_;
    // Shared with the worker tasks that may still run it after the controller is gone.
    std::shared_ptr<HelperInstaller> installer_;
    std::shared_ptr<bool> alive_;  // observed weakly by delayed tasks

    std::atomic<uint64_t> status_{WQStatusDisconnected};
    std::atomic<uint64_t> xpcStatus_{WQXPCStatusNotInstalled};
    std::atomic<bool> disconnectFromUser_{false};
    std::atomic<bool> disconnectNotShowMain_{false};
    std::atomic<bool> isReconnect_{false};
    std::atomic<bool> isReconnecting_{false};
    std::atomic<bool> isFirstNetCallBack_{false};
    std::atomic<bool> isDisconnectFrom3Min_{false};
    std::atomic<double> connectTime_{0};
    std::atomic<int64_t> benginConnectTime_{0};  // monotonic milliseconds

    mutable QMutex fieldsMutex_;  // user_ISP_, keys_, publicKey_
    QString user_ISP_ = QStringLiteral("ctn");
    RsaKeyPair keys_;
    RsaKeyPair publicKey_;  // the public half alone, once opensslCreatPublcKey made it

    QJsonObject loginDic_;                              // main thread
    std::optional<Scheduler::TimerId> closeUtunTimer_;  // main thread
    uint64_t pollGeneration_ = 0;                       // main thread
    bool installing_ = false;                           // main thread
    // Main thread: a session was handed to the helper and has not reported its end (code 0) yet.
    // The reports on the link come in order, so every report before that 0 is this session's.
    bool helperSessionOpen_ = false;
    std::function<void()> afterSessionEnd_;  // what waits for that end
};

}  // namespace quorvane::app
