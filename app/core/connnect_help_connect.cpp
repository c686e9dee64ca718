// The connect road, the status setter, the helper's reports and the reconnect chain.
#include <QJsonDocument>
#include <QString>
#include <utility>

#include "connnect_help.h"
#include "helper_frame.h"
#include "xpc/messages.h"
#include "xpc/utun_status.h"

namespace quorvane::app {

namespace {
constexpr auto kStepDelay = std::chrono::milliseconds(10);
constexpr auto kReconnectDelay = std::chrono::milliseconds(1500);
constexpr auto kRetryDelay = std::chrono::seconds(2);
// retryConnect counts 3, 2, 1 and gives up at 0, which makes three attempts.
constexpr int kRetries = 3;
constexpr int kKeyAttempts = 100;
// How long the connect road waits for the hello of a helper that is being started again.
constexpr auto kHelloCheckInterval = std::chrono::milliseconds(100);
// With 20 checks left at the start, the helper is looked for 21 times with 20 waits of 100 ms
// between, about 2 s in all.
constexpr int kHelloChecks = 20;

// Goes through compact JSON text, as the two libraries share no types. The last argument turns
// exceptions off: a failed parse gives a discarded value instead of throwing.
nlohmann::json toJson(const QJsonObject& object) {
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return nlohmann::json::parse(text.constBegin(), text.constEnd(), nullptr, false);
}

AccountServiceError localError(int code, const QString& description) {
    AccountServiceError error;
    error.domain = QStringLiteral("QV");
    error.code = code;
    error.description = description;
    return error;
}

double secondsSince1970() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}
}  // namespace

// The request goes out in a later main-thread task, so the caller has control back before
// completion can run.
void ConnnectHelp::connectWithBlock(ConnectCompletion completion) {
    setStatus(WQStatusConnecting);
    applog(QStringLiteral("开始连接=====接下来发起 initConnect 请求"));
    later(kStepDelay,
          [this, completion = std::move(completion)] { sendSessionRequest(completion); });
}

void ConnnectHelp::sendSessionRequest(const ConnectCompletion& completion) {
    const ConnectAccount::User user = seams_.account->currentUser();
    QString pubKey = opensslPubKey();
    // Tries up to 100 new pairs, blocking the main thread meanwhile. If there is still no key, the
    // request goes out without one, and sentKey makes onSessionAnswer treat the answer
    // accordingly.
    for (int attempt = 0; pubKey.isEmpty() && attempt < kKeyAttempts; ++attempt) {
        opensslGenerate();
        pubKey = opensslPubKey();
    }
    if (user.username.isEmpty()) {
        // Set before setStatus, so that the delegate call it posts already finds the flag. No
        // usage report is made on this path, because the attempt's start time has not been taken
        // yet.
        if (isReconnect_.load())
            disconnectNotShowMain_.store(true);
        setStatus(WQStatusDisconnected);
        if (completion)
            completion(localError(kNoUserCode, QStringLiteral("No user is signed in")));
        return;
    }
    benginConnectTime_.store(monotonicMillis());
    const bool sentKey = !pubKey.isEmpty();
    // The callback runs on a worker thread and may outlive the controller, so it holds its own
    // scheduler pointer and does not reach through seams_. The controller is touched only in the
    // posted task, once alive has been tested.
    auto scheduler = seams_.scheduler;
    auto alive = std::weak_ptr<bool>(alive_);
    seams_.account->initConnectSession(
        user, pubKey,
        [this, scheduler, alive, user, sentKey, completion](
            const std::optional<QJsonObject>& answer,
            const std::optional<AccountServiceError>& error) {
            // The answer is handled on the main thread, where the controller's state lives.
            scheduler->postMain([this, alive, user, sentKey, completion, answer, error] {
                if (alive.lock())
                    onSessionAnswer(user, sentKey, answer, error, completion);
            });
        });
}

// The usage report and the completion come after setStatus, so the completion finds the attempt
// already ended. Coming from WQStatusConnecting, setStatus also sends the helper a disconnect.
void ConnnectHelp::failSessionRequest(const AccountServiceError& error,
                                      const ConnectCompletion& completion) {
    if (isReconnect_.load())
        disconnectNotShowMain_.store(true);
    setStatus(WQStatusDisconnected);
    cost_time_upload(false);
    if (completion)
        completion(error);
}

void ConnnectHelp::onSessionAnswer(const ConnectAccount::User& user, bool sentKey,
                                   const std::optional<QJsonObject>& answer,
                                   const std::optional<AccountServiceError>& error,
                                   const ConnectCompletion& completion) {
    // A callback with neither answer nor error is treated as a failure too, with code -100.
    if (error || !answer) {
        failSessionRequest(error.value_or(localError(-100, QStringLiteral("No answer"))),
                           completion);
        return;
    }
    // The helper receives the whole answer plus "username", "sessionIDStr" and "tKeyStr"; the
    // members "tkey" and "sessionid" stay in it as they came.
    QJsonObject d = *answer;
    d.insert(QStringLiteral("username"), user.username);
    const QString tkey = answer->value(QStringLiteral("tkey")).toString();
    std::optional<QString> k = opensslDecodePriKey(tkey);
    if (sentKey) {
        if (!k)
            k = opensslDecodePriKey(tkey);
        const auto s = opensslDecodePriKey(answer->value(QStringLiteral("sessionid")).toString());
        if (!k || !s) {
            failSessionRequest(localError(kUndecryptableCode,
                                          QStringLiteral("The session could not be decrypted")),
                               completion);
            return;
        }
        d.insert(QStringLiteral("sessionIDStr"), *s);
    } else {
        if (!k) {
            opensslGenerate();
            k = opensslDecodePriKey(tkey);
        }
        if (!k) {
            failSessionRequest(localError(kUndecryptableCode,
                                          QStringLiteral("The session could not be decrypted")),
                               completion);
            return;
        }
        // No public key was sent with this request, so the session id is passed on as it came,
        // without decryption.
        d.insert(QStringLiteral("sessionIDStr"), answer->value(QStringLiteral("sessionid")));
    }
    d.insert(QStringLiteral("tKeyStr"), *k);
    // This frame is built only to learn whether the session can be sent; it is not kept. The test
    // has to come before login, because after login the completion reports success and could no
    // longer carry this error.
    if (!frameForHelper(xpc::connectMessage(toJson(d)))) {
        failSessionRequest(
            localError(kUnsendableCode, QStringLiteral("The session is too large or too deeply "
                                                       "nested for the helper")),
            completion);
        return;
    }
    disconnectFromUser_.store(false);
    // login only schedules the hand-over, so the empty error below means that the session went on
    // to the helper, not that the tunnel is up.
    login(d);
    if (completion)
        completion(std::nullopt);
}

void ConnnectHelp::login(const QJsonObject& d) {
    // After connectWithBlock the status is normally WQStatusConnecting already; on a reconnect
    // this repeated call is what makes setStatus clear the reconnect flags.
    setStatus(WQStatusConnecting);
    applog(QStringLiteral("开始连接=====接下来 执行 helper connect"));
    later(kStepDelay, [this, d] { loginWhenHelperRuns(d, kHelloChecks); });
}

void ConnnectHelp::loginWhenHelperRuns(const QJsonObject& d, int checksLeft) {
    if (seams_.link->processIdentifier() >= 1) {
        loginDic_ = d;
        // Marked open before the session is sent, so that reconnectStep waits for this session's
        // end before it starts another.
        helperSessionOpen_ = true;
        getConnect().connect(toJson(d));
        return;
    }
    if (checksLeft > 0) {
        // The connection to a helper that went away starts it again; its hello follows shortly.
        connectToHelperTool();
        later(kHelloCheckInterval, [this, d, checksLeft] {
            // A status that changed during the wait, through a disconnect for example, ends the
            // attempt here without a further report.
            if (status() == WQStatusConnecting)
                loginWhenHelperRuns(d, checksLeft - 1);
        });
        return;
    }
    applog(QStringLiteral("utun_login 成功, 但是连接 Helper 失败, 断开"));
    disconnect();
    setStatus(WQStatusFailed);
    tryXPCConnect();
}

// Only sends the request; status_ is left alone until a report reaches connectStaute or a caller
// sets it.
void ConnnectHelp::disconnect() {
    getConnect().disconnect();
}

// Entering WQStatusDisconnected from any other status also sends the helper a disconnect, even
// when the helper's own code 0 brought it here. A second WQStatusDisconnected sends nothing.
void ConnnectHelp::setStatus(WQStatus s) {
    const uint64_t current = status_.load();
    if (s == WQStatusDisconnected) {
        if (current != WQStatusDisconnected) {
            applog(QStringLiteral("状态为 WQStatusDisconnected, 执行退出"));
            disconnect();
        } else {
            applog(QStringLiteral("状态已经是 WQStatusDisconnected, 不处理"));
        }
    }
    // Stamped on repeated reports too, and before the delegate is told, so that it can read the
    // new time.
    if (s == WQStatusConnected)
        connectTime_.store(secondsSince1970());
    if (s != current) {
        status_.store(s);
        tellStatus();
    } else if (isReconnect_.load()) {
        // The status is unchanged, but a reconnect was marked: its flags end here and the delegate
        // is told once more. Two cases lead here: login's second WQStatusConnecting once a session
        // is obtained, and retryConnect giving up when the status is already WQStatusDisconnected.
        isReconnect_.store(false);
        disconnectNotShowMain_.store(false);
        tellStatus();
    }
}

// Two quick changes can therefore give two calls that both carry the later status.
void ConnnectHelp::tellStatus() {
    // The delegate sees the status as it is when the call runs.
    onMain([this] {
        if (delegate_)
            delegate_->connectStatus(status(), QString());
    });
}

void ConnnectHelp::tellFailure(const QString& msg) {
    onMain([this, msg] {
        if (delegate_)
            delegate_->connectStatus(WQStatusFailed, msg);
    });
}

// Codes from UtunStatusDisconnected upward are states and become the status. Lower codes are
// events: most are only logged, some report the attempt's outcome, and a few start a reconnect.
void ConnnectHelp::connectStaute(int64_t code) {
    // Indexed by the code itself, so the order must follow the values 0 to 6; higher codes are
    // stored without a log text.
    static const char* const kTexts[] = {
        "helper: 断开连接成功", "helper: 连接正常, 心跳正常", "helper: 正在建立连接",
        "helper: 需要重连",     "helper: 只重置 UDP",         "helper: 未进行连接",
        "开始断开连接",
    };
    if (code >= xpc::UtunStatusDisconnected) {
        if (code <= xpc::UtunStatusDisconnecting)
            applog(QString::fromUtf8(kTexts[code]));
        setStatus(static_cast<WQStatus>(code));
        // Must follow setStatus. A waiting task starts a new attempt at once and sets
        // WQStatusConnecting; if it ran first, this 0 would then overwrite that status and send a
        // disconnect into the new attempt.
        if (code == xpc::UtunStatusDisconnected)
            helperSessionEnded();
        return;
    }
    switch (code) {
        case xpc::UtunStatusRegisterSuccess:
            cost_time_upload(true);
            return;
        case xpc::UtunStatusRegisterFailed:
            // The status stays as it is; only the usage report and the text for the delegate tell
            // of the failure.
            applog(QStringLiteral("helper: REG(注册) 信令失败"));
            cost_time_upload(false);
            tellFailure(QStringLiteral("无法连接服务器"));
            return;
        case xpc::UtunStatusHeartbeatFailed:
            applog(QStringLiteral("helper: 心跳超时或次数超限 失败"));
            return;
        case xpc::UtunStatusOpenUtunFailed:
            applog(QStringLiteral("helper: 打开 utun 失败"));
            return;
        case xpc::UtunStatusConfigError:
            // The helper refused the session's values (or could not configure the interface) and
            // tears down what it began: the attempt has failed, and the window says so.
            applog(QStringLiteral("helper: 配置信息错误 失败"));
            tellFailure(QStringLiteral("配置信息错误"));
            return;
        case xpc::UtunStatusDisconnectExecuted:
            applog(QStringLiteral("helper: 执行 disconnect"));
            return;
        case xpc::UtunStatusHeartCheckFailed:
            applog(QStringLiteral("helper: 9秒3次 心跳检测失败"));
            // With auto-connect off, a failed heart check is only logged and the status stays.
            if (autoConnect()) {
                setStatus(WQStatusReconnectPending);
                onMain([this, code] { reconnectStep(code, true); });
            }
            return;
        case xpc::UtunStatusResettingUDP:
            applog(QStringLiteral("helper: 正在 重置 UDP"));
            return;
        case xpc::UtunStatusSessionMismatch:
            applog(QStringLiteral("helper: 出现 session 不一致的情况"));
            return;
        default:
            break;
    }
    // Unlike the heart check, this does not ask autoConnect. The range includes -20; a lower code
    // is ignored unless it is UtunStatusGatewayChanged itself.
    if (code == xpc::UtunStatusGatewayChanged ||
        (code <= xpc::UtunStatusUtunAbnormal && code >= -20)) {
        setStatus(WQStatusReconnectPending);
        onMain([this, code] { reconnectStep(code, false); });
    }
}

void ConnnectHelp::reconnectStep(int64_t code, bool heartbeat) {
    const QString reason = QString::number(code);
    // With no helper on the link there is no session to let go, so the chain stops here.
    if (seams_.link->processIdentifier() < 1) {
        applog(QStringLiteral("helper: 失去与 helper 的连接  原因: %1").arg(reason));
        return;
    }
    // Set again because this step was posted, and the status may have changed since the report.
    setStatus(WQStatusReconnectPending);
    applog(heartbeat ? QStringLiteral("helper: 心跳失败  原因: %1").arg(reason)
                     : QStringLiteral("helper: 网关变动====执行 断开  原因: %1").arg(reason));
    getConnect().disconnect();
    applog(heartbeat
               ? QStringLiteral("helper: 心跳失败====1.5 s 后执行连接  原因: %1").arg(reason)
               : QStringLiteral("helper: 网关变动====1.5 s 后执行连接  原因: %1").arg(reason));
    // The new attempt begins only once the session let go has reported its end. Its tear-down
    // can outlast the delay (many routes), and its closing 0 inside the new attempt would be an
    // entry into WQStatusDisconnected, whose disconnect ends the new session at the helper.
    later(kReconnectDelay, [this, heartbeat, reason] {
        afterHelperSessionEnds([this, heartbeat, reason] {
            applog(heartbeat
                       ? QStringLiteral("helper: 心跳失败====执行连接  原因: %1").arg(reason)
                       : QStringLiteral("helper: 网关变动====执行连接  原因: %1").arg(reason));
            // Tested after the wait, not before it: when two reports come close together, the
            // second finds the first one's chain still asking for a session and starts none of its
            // own.
            if (!isReconnecting_.load())
                retryConnect(kRetries);
        });
    });
}

// Runs the task at once when no session is open. There is a single slot, so a second task waiting
// for the same end replaces the first.
void ConnnectHelp::afterHelperSessionEnds(std::function<void()> task) {
    if (!helperSessionOpen_) {
        task();
        return;
    }
    applog(QStringLiteral("helper: 等待上一个会话断开后再连接"));
    afterSessionEnd_ = std::move(task);
}

// The flag is cleared and the slot emptied before the task runs, so the task sees the session as
// closed and may itself leave a new one waiting without it being lost.
void ConnnectHelp::helperSessionEnded() {
    helperSessionOpen_ = false;
    if (auto task = std::exchange(afterSessionEnd_, {}))
        task();
}

// Each failed session request leads to another round 2 s later with n one lower. isReconnecting_
// stays true across those pauses, which keeps reconnectStep from starting a second chain.
void ConnnectHelp::retryConnect(int n) {
    // Set anew each round, because setStatus may have cleared it during the one before.
    isReconnect_.store(true);
    isReconnecting_.store(true);
    applog(QStringLiteral("重连 重试==========%1").arg(n));
    if (n < 1) {
        applog(QStringLiteral("重连 重试 失败==="));
        // After a failed round the status is normally WQStatusDisconnected already, so this call
        // serves to clear the reconnect flags and tell the delegate.
        setStatus(WQStatusDisconnected);
        isReconnecting_.store(false);
        return;
    }
    connectWithBlock([this, n](const std::optional<AccountServiceError>& error) {
        if (!error) {
            // The chain ends once the session goes on to the helper. If the tunnel fails after
            // that, a new report starts a new chain with three attempts of its own.
            isReconnecting_.store(false);
            return;
        }
        applog(QStringLiteral("retryConnect, error==%1").arg(error->description));
        later(kRetryDelay, [this, n] { retryConnect(n - 1); });
    });
}

void ConnnectHelp::connectDic(const nlohmann::json& logDictionary) {
    // The replace handler puts U+FFFD in place of invalid UTF-8; by default dump would throw on
    // it.
    const std::string text =
        logDictionary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    applog(QStringLiteral("helper: 信息回传  %1").arg(QString::fromStdString(text)));
}

// Without a defaults store auto-connect counts as off.
bool ConnnectHelp::autoConnect() const {
    return seams_.defaults && seams_.defaults->boolValue(QStringLiteral("BootEntryKey"));
}

}  // namespace quorvane::app
