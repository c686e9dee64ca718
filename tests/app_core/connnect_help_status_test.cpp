// The connection controller on a virtual clock: the helper's status codes, the connect road, wake
// and network-back forwarding, the no-network timer and the usage report.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "connnect_help_ready.h"

namespace quorvane::app::testing {
namespace {

using std::chrono::milliseconds;

// Follows a connection attempt from connectWithBlock() to the delegate. After 10 ms the controller
// asks the account service for a session, decrypts the answer, and 10 ms later sends connect: to
// the helper, whose numeric codes then come back through connectStaute(). A code changes status()
// within the call, while delegate messages are checked after settling. Most tests start from
// Ready, which has already used up the first network report and cleared the recorded calls and
// statuses, so counts begin at zero.
TEST(ConnnectHelpConnect, ConnectRoadHandsTheDecryptedSessionToTheHelper) {
    Ready f;
    std::vector<bool> completions;
    // Each completion adds one entry, true when there was no error, so a second call would show up
    // as well.
    f.help->connectWithBlock(
        [&](const std::optional<AccountServiceError>& e) { completions.push_back(!e); });
    f.settle();
    EXPECT_EQ(f.help->status(), WQStatusConnecting);
    // Settling runs only what is due now; the request itself waits for the 10 ms step.
    EXPECT_TRUE(f.account->requests.empty());
    f.advance(milliseconds(10));
    ASSERT_EQ(f.account->requests.size(), 1u);
    EXPECT_FALSE(f.account->requests[0].pubKey.isEmpty());
    // The key travels as bare text, without the dashed PEM header and footer lines.
    EXPECT_FALSE(f.account->requests[0].pubKey.contains(QLatin1String("-----")));

    f.answerLastRequestWithSession();
    EXPECT_EQ(completions, std::vector<bool>{true});
    // The caller's completion runs as soon as the session is accepted, one 10 ms step before the
    // helper hears of it.
    EXPECT_EQ(f.link->count("connect:"), 0u);
    f.advance(milliseconds(10));
    ASSERT_EQ(f.link->connectDictionaries.size(), 1u);
    const auto& d = f.link->connectDictionaries[0];
    // Decrypted values are added under new names. The encrypted tkey stays in the dictionary, and
    // fields such as dns pass through unchanged.
    EXPECT_EQ(d["tKeyStr"], kTunnelKey);
    EXPECT_EQ(d["sessionIDStr"], "1234567890123");
    EXPECT_EQ(d["username"], "demo@quorvane.test");
    EXPECT_EQ(d["dns"], "10.8.0.1");
    EXPECT_TRUE(d.contains("tkey"));

    // Moves the clock without settling. The reported time runs from the session request to code
    // -1000: 10 ms until connect: plus these 850 ms gives 860. The 10 ms before the request are
    // not counted.
    f.scheduler->advance(milliseconds(850));
    f.help->connectStaute(-1000);
    ASSERT_EQ(f.account->reports.size(), 1u);
    const auto& report = f.account->reports[0];
    EXPECT_EQ(report.value(QStringLiteral("group")), QStringLiteral("quorvane.test"));
    // No provider was set in this test, so this is the value the controller reports by itself.
    EXPECT_EQ(report.value(QStringLiteral("isp")), QStringLiteral("ctn"));
    EXPECT_EQ(report.value(QStringLiteral("result")), QStringLiteral("true"));
    EXPECT_EQ(report.value(QStringLiteral("time")), QStringLiteral("860"));
}

TEST(ConnnectHelpConnect, UndecryptableSessionIsAFailedRequest) {
    Ready f;
    std::optional<AccountServiceError> error;
    f.help->connectWithBlock([&](const std::optional<AccountServiceError>& e) { error = e; });
    f.advance(milliseconds(10));
    QJsonObject answer;
    // Encrypted to another key: every block fails.
    RsaKeyPair other;
    ASSERT_TRUE(other.generate());
    // Only the tunnel key is unreadable; the session id below uses the right key. One value that
    // cannot be decrypted is enough to fail the attempt.
    answer.insert(QStringLiteral("tkey"), encryptTo(other.publicKeyText(), kTunnelKey));
    answer.insert(QStringLiteral("sessionid"),
                  encryptTo(f.account->requests[0].pubKey, "1234567890123"));
    f.account->requests[0].completion(answer, std::nullopt);
    // Well past the 10 ms after which connect: would have been sent, so its absence below means
    // something.
    f.advance(milliseconds(100));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, ConnnectHelp::kUndecryptableCode);
    EXPECT_EQ(f.help->status(), WQStatusDisconnected);
    EXPECT_EQ(f.link->count("connect:"), 0u);
    // A failed attempt is reported too, once, with result false.
    ASSERT_EQ(f.account->reports.size(), 1u);
    EXPECT_EQ(f.account->reports[0].value(QStringLiteral("result")), QStringLiteral("false"));
}

TEST(ConnnectHelpConnect, NoSignedInUserCompletesWithAnError) {
    Ready f;
    f.account->user = {};
    std::optional<AccountServiceError> error;
    // Tells a completion that never ran from one that ran without an error.
    bool called = false;
    f.help->connectWithBlock([&](const std::optional<AccountServiceError>& e) {
        called = true;
        error = e;
    });
    f.advance(milliseconds(10));
    EXPECT_TRUE(called);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, ConnnectHelp::kNoUserCode);
    EXPECT_EQ(f.help->status(), WQStatusDisconnected);
    EXPECT_TRUE(f.account->requests.empty());
}

// A helper that went away is connected again and given two seconds to say hello: a hello within
// them carries the connect on; none fails the attempt and starts the polls for the helper.
TEST(ConnnectHelpConnect, HelperWithoutProcessIdentifierGetsTwoSecondsToSayHello) {
    for (const bool helloComes : {true, false}) {
        SCOPED_TRACE(helloComes ? "hello after 1.5 s" : "no hello");
        Ready f;
        f.help->connectWithBlock({});
        f.advance(milliseconds(10));
        // The helper disappears between the session request and its answer, so the controller
        // finds out only when it is about to send connect:.
        f.link->pid = 0;
        f.link->dropConnection();
        f.answerLastRequestWithSession();
        f.advance(milliseconds(10));
        // The controller brought the link up again by itself; the test only dropped it.
        EXPECT_TRUE(f.link->hasConnection());
        // 1.5 s of the two seconds have passed: nothing is sent yet and the attempt is neither
        // failed nor finished.
        f.advance(milliseconds(1500));
        EXPECT_EQ(f.link->count("connect:"), 0u);
        EXPECT_EQ(f.help->status(), WQStatusConnecting);
        if (helloComes)
            f.link->pid = 100;
        // Brings the wait to 2.1 s, past the limit, so both outcomes are settled by now.
        f.advance(milliseconds(600));
        if (helloComes) {
            EXPECT_EQ(f.link->count("connect:"), 1u);
            EXPECT_EQ(f.link->count("disconnect"), 0u);
            EXPECT_EQ(f.help->status(), WQStatusConnecting);
            continue;
        }
        EXPECT_EQ(f.link->count("connect:"), 0u);
        EXPECT_EQ(f.link->count("disconnect"), 1u);
        EXPECT_EQ(f.help->status(), WQStatusFailed);
        EXPECT_EQ(f.help->xpcStatus(), WQXPCStatusStarting);
        // Ready cleared the recorded calls, so a poll found here was sent after the failure and is
        // not left over from startup.
        EXPECT_GE(f.link->count("getVersionwithReply:"), 1u);
    }
}

// A session the helper could not take (larger than a frame, or nested deeper than the helper reads
// once wrapped in the call) fails the attempt with "QV" -103 instead of vanishing on the link.
TEST(ConnnectHelpConnect, SessionThatFitsNoFrameFailsTheAttempt) {
    // One session answer, described by its shape, and whether it can still be sent to the helper.
    struct Case {
        const char* name;
        int depth;          // nesting of the answer, the answer's own object included
        qsizetype padding;  // size of an extra text
        bool fits;
    };
    // With the two wrapping levels, depth 62 becomes 64 and is just accepted, while 63 becomes 65
    // and is refused.
    const Case cases[] = {
        // The call wraps the dictionary in two more levels; the helper reads 64.
        {"answer nested 62 deep", 62, 0, true},
        {"answer nested 63 deep", 63, 0, false},
        {"over 4 MiB", 1, 4 * 1024 * 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ready f;
        std::optional<AccountServiceError> error;
        bool completed = false;
        f.help->connectWithBlock([&](const std::optional<AccountServiceError>& e) {
            completed = true;
            error = e;
        });
        f.advance(milliseconds(10));
        auto& request = f.account->requests.back();
        QJsonObject answer;
        answer.insert(QStringLiteral("tkey"), encryptTo(request.pubKey, kTunnelKey));
        answer.insert(QStringLiteral("sessionid"), encryptTo(request.pubKey, "1234567890123"));
        // Zero padding gives an empty text. The large case is 4 MiB of text by itself, so the keys
        // and the other values take the message over that size.
        QJsonValue extra = QString(c.padding, QLatin1Char('x'));
        // The answer object is level 1, so the text is wrapped depth - 1 times: 61 arrays for
        // depth 62, and none for depth 1.
        for (int level = 1; level < c.depth; ++level)
            extra = QJsonArray{extra};
        answer.insert(QStringLiteral("extra"), extra);
        request.completion(answer, std::nullopt);
        f.advance(milliseconds(100));
        // The completion must run in every case; without this check a lost session would look like
        // one without an error.
        ASSERT_TRUE(completed);
        EXPECT_EQ(f.link->count("connect:"), c.fits ? 1u : 0u);
        if (c.fits) {
            EXPECT_FALSE(error);
            continue;
        }
        ASSERT_TRUE(error);
        // The code is compared together with its domain, since a number such as -103 has meaning
        // only within one.
        EXPECT_EQ(error->domain, QStringLiteral("QV"));
        EXPECT_EQ(error->code, ConnnectHelp::kUnsendableCode);
        EXPECT_EQ(f.help->status(), WQStatusDisconnected);
        ASSERT_EQ(f.account->reports.size(), 1u);
        EXPECT_EQ(f.account->reports[0].value(QStringLiteral("result")), QStringLiteral("false"));
    }
}

// One helper code, the state it arrives in and what it should cause. The autoConnect flag is part
// of the case because code -6 depends on it.
struct CodeCase {
    int64_t code;
    bool autoConnect;
    WQStatus before;
    WQStatus after;
    bool reconnects;  // status 4, then disconnect and, once the session has ended, a chain
                      // after 1.5 s
    const char* log;  // expected log text, or null
};

TEST(ConnnectHelpStatus, HelperCodesMapToTheStatus) {
    // Code -6 appears twice: with automatic connection on it leads to a reconnect, with it off it
    // is only logged. Codes -20, -10 and -9 reconnect even with it off. Code 7 has no named status
    // here and is stored as its plain number.
    const std::vector<CodeCase> cases{
        {-21, true, WQStatusConnected, WQStatusConnected, false, nullptr},
        {-20, false, WQStatusConnected, WQStatusReconnectPending, true, nullptr},
        {-10, false, WQStatusConnected, WQStatusReconnectPending, true, nullptr},
        {-9, false, WQStatusConnected, WQStatusReconnectPending, true, nullptr},
        {-6, true, WQStatusConnected, WQStatusReconnectPending, true,
         "helper: 9秒3次 心跳检测失败"},
        {-6, false, WQStatusConnected, WQStatusConnected, false, "helper: 9秒3次 心跳检测失败"},
        {-1, false, WQStatusConnecting, WQStatusConnecting, false, "helper: REG(注册) 信令失败"},
        {-1000, false, WQStatusConnecting, WQStatusConnecting, false, nullptr},
        {3, false, WQStatusConnected, WQStatusReconnecting, false, "helper: 需要重连"},
        {7, false, WQStatusConnected, static_cast<WQStatus>(7), false, nullptr},
        {6, false, WQStatusConnected, WQStatusDisconnecting, false, "开始断开连接"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        SCOPED_TRACE(c.autoConnect);
        Ready f;
        f.setAutoConnect(c.autoConnect);
        // Either way one session request has been made. A brought-up session is connected, while
        // the other branch stops with that request still unanswered, which leaves the status at
        // Connecting.
        if (c.before == WQStatusConnected)
            f.bringUp();
        else {
            f.help->connectWithBlock({});
            f.advance(milliseconds(10));
            f.delegate.statuses.clear();
        }
        // Taken before the code arrives, so a retry shows as exactly one more request.
        const size_t requests = f.account->requests.size();
        f.help->connectStaute(c.code);
        // Read before settling, because the status must change within the call itself.
        EXPECT_EQ(f.help->status(), c.after);
        f.settle();
        if (c.log) {
            EXPECT_TRUE(f.logged(QString::fromUtf8(c.log)));
        }
        EXPECT_EQ(f.link->count("disconnect"), c.reconnects ? 1u : 0u);
        // The retry waits for the old session to end. Without these reports the chain would not
        // start in the time below.
        if (c.reconnects)
            f.tearDownReports();  // the session's end, as the helper reports it
        // The chain starts at 1.5 s and its request goes out 10 ms later, at 1510 ms, so the two
        // are checked separately.
        f.advance(milliseconds(1500));
        EXPECT_EQ(f.help->isReconnecting(), c.reconnects);
        f.advance(milliseconds(10));
        EXPECT_EQ(f.account->requests.size(), requests + (c.reconnects ? 1u : 0u));
        // The code's own status must be the first one told. Codes that leave the status alone are
        // left out, since -1 tells the delegate of a failure without changing it.
        if (c.after != c.before && !c.reconnects) {
            ASSERT_FALSE(f.delegate.statuses.empty());
            EXPECT_EQ(f.delegate.statuses.front().first, c.after);
        }
        // These codes must pass unseen by the delegate.
        if (c.code == -21 || (c.code == -6 && !c.autoConnect)) {
            EXPECT_TRUE(f.delegate.statuses.empty());
        }
    }
}

TEST(ConnnectHelpStatus, RegisterFailureShowsFailedAndReportsOnce) {
    Ready f;
    f.bringUp();
    f.help->connectStaute(-1);
    f.settle();
    // The delegate is shown a failure while status() remains Connected: what is told and what is
    // stored can differ for this code.
    ASSERT_EQ(f.delegate.statuses.size(), 1u);
    EXPECT_EQ(f.delegate.statuses[0].first, WQStatusFailed);
    EXPECT_EQ(f.delegate.statuses[0].second, QStringLiteral("无法连接服务器"));
    EXPECT_EQ(f.help->status(), WQStatusConnected);
    ASSERT_EQ(f.account->reports.size(), 1u);
    EXPECT_EQ(f.account->reports[0].value(QStringLiteral("result")), QStringLiteral("false"));
}

// The helper's codes of a whole attempt, from the connect: on: the delegate is told connected on
// the helper's Connected code and never before; a refused session (-4) and a failed registration
// (-1) show the failure with their texts and end disconnected.
TEST(ConnnectHelpStatus, ConnectedOnlyOnTheHelpersConnectedCode) {
    using Told = std::vector<std::pair<WQStatus, QString>>;
    // The told list holds only what the delegate should hear. For the refused session, -4 gives
    // Failed with its text, 6 gives Disconnecting, -5 gives nothing and 0 gives Disconnected: four
    // codes, three entries.
    const struct {
        const char* what;
        std::vector<int64_t> codes;
        Told told;
        WQStatus after;
    } cases[] = {
        {"registered, then connected",
         {-1000, 1},
         {{WQStatusConnected, QString()}},
         WQStatusConnected},
        {"refused session values",
         {-4, 6, -5, 0},
         {{WQStatusFailed, QStringLiteral("配置信息错误")},
          {WQStatusDisconnecting, QString()},
          {WQStatusDisconnected, QString()}},
         WQStatusDisconnected},
        {"registration failed",
         {-1000, -1, 6, -5, 0},
         {{WQStatusFailed, QStringLiteral("无法连接服务器")},
          {WQStatusDisconnecting, QString()},
          {WQStatusDisconnected, QString()}},
         WQStatusDisconnected},
        {"no interface, then registration failed",
         {-3, 6, -5, 0, -1, 6, -5, 0},
         {{WQStatusDisconnecting, QString()},
          {WQStatusDisconnected, QString()},
          {WQStatusFailed, QStringLiteral("无法连接服务器")},
          {WQStatusDisconnecting, QString()},
          {WQStatusDisconnected, QString()}},
         WQStatusDisconnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ready f;
        f.help->connectWithBlock({});
        f.advance(milliseconds(10));
        f.answerLastRequestWithSession();
        f.advance(milliseconds(10));
        ASSERT_EQ(f.link->count("connect:"), 1u);
        // Drops the Connecting told earlier, so the list begins with the helper's first code.
        f.delegate.statuses.clear();
        for (const int64_t code : c.codes) {
            f.help->connectStaute(code);
            // Settling after each code delivers its message before the next code arrives.
            f.settle();
        }
        // Comparing whole lists checks order and texts, and also that nothing extra was told, such
        // as an early Connected on -1000.
        EXPECT_EQ(f.delegate.statuses, c.told);
        EXPECT_EQ(f.help->status(), c.after);
    }
}

TEST(ConnnectHelpStatus, RepeatedCodesTellTheDelegateOnce) {
    Ready f;
    f.bringUp();  // connected
    // The status is already Connected, so neither repeat may reach the delegate.
    f.help->connectStaute(1);
    f.help->connectStaute(1);
    f.settle();
    EXPECT_TRUE(f.delegate.statuses.empty());
    EXPECT_GT(f.help->connectTime(), 0.0);

    // Disconnected twice: the first tells the helper, the second is only logged.
    f.help->connectStaute(0);
    f.help->connectStaute(0);
    f.settle();
    // Bringing the session up cleared the calls, so this single disconnect comes from the first
    // code 0.
    EXPECT_EQ(f.link->count("disconnect"), 1u);
    ASSERT_EQ(f.delegate.statuses.size(), 1u);
    EXPECT_EQ(f.delegate.statuses[0].first, WQStatusDisconnected);
    EXPECT_TRUE(f.logged(QStringLiteral("状态已经是 WQStatusDisconnected, 不处理")));
}

// A starting state and whether a wake or a returning network should be passed on to the helper.
struct ForwardCase {
    WQStatus status;
    bool autoConnect;
    bool byUser;
    bool forwards;
};

TEST(ConnnectHelpNetwork, WakeAndNetworkBackFollowTheForwardingRule) {
    // In these cases a connected session forwards even without automatic connection, while a
    // disconnected or failed one forwards only with it. A disconnect made by the user blocks
    // forwarding in both states, and an attempt still connecting does not forward.
    const std::vector<ForwardCase> cases{
        {WQStatusConnected, false, false, true},   {WQStatusConnected, false, true, false},
        {WQStatusDisconnected, true, false, true}, {WQStatusDisconnected, false, false, false},
        {WQStatusFailed, true, false, true},       {WQStatusConnecting, true, false, false},
        {WQStatusDisconnected, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.status << " auto " << c.autoConnect << " user " << c.byUser);
        Ready f;
        f.setAutoConnect(c.autoConnect);
        // Sets the state directly, so no session is needed and the request list stays empty for
        // the last check.
        f.help->setStatus(c.status);
        f.help->setDisconnectFromUser(c.byUser);
        f.settle();
        // Changing the status may itself have made calls to the helper; they must not count as
        // forwarding.
        f.link->calls.clear();
        f.wake->handler();
        f.reachability->handler(NetworkReachability::ReachableViaWiFi);
        // Wi-Fi and mobile data both count as the network being back, so two reports give two
        // notifications. Ready has already used up the first report, which would not have counted.
        f.reachability->handler(NetworkReachability::ReachableViaWWAN);
        f.settle();
        EXPECT_EQ(f.link->count("wakeup_notify"), c.forwards ? 1u : 0u);
        EXPECT_EQ(f.link->count("network_notify"), c.forwards ? 2u : 0u);
        // Forwarding only notifies the helper; it does not request a new session.
        EXPECT_TRUE(f.account->requests.empty());
    }
}

TEST(ConnnectHelpNetwork, NoNetworkForThreeMinutesDropsTheTunnel) {
    ControllerFixture f;
    // A live helper from the start keeps unanswered polls from ending in a give-up during the long
    // waits below. The plain fixture is used because Ready would already have consumed the first
    // network report.
    f.link->pid = 5;
    f.help->start();
    f.settle();
    // The first report only marks the start.
    f.reachability->handler(NetworkReachability::NotReachable);
    f.link->calls.clear();
    // 200 s is longer than the three-minute limit, so a timer started by that first report would
    // have fired.
    f.advance(milliseconds(200000));
    EXPECT_EQ(f.link->count("disconnect"), 0u);

    f.reachability->handler(NetworkReachability::NotReachable);
    f.advance(milliseconds(100000));
    f.reachability->handler(NetworkReachability::NotReachable);  // restarts the full time
    // 279,999 ms after the earlier loss but 179,999 ms after the latest one. One more millisecond
    // completes 180,000 ms from the restart.
    f.advance(milliseconds(179999));
    EXPECT_EQ(f.link->count("disconnect"), 0u);
    f.advance(milliseconds(1));
    EXPECT_EQ(f.link->count("disconnect"), 1u);
    EXPECT_TRUE(f.help->isDisconnectFrom3Min());

    f.reachability->handler(NetworkReachability::NotReachable);
    f.advance(milliseconds(100000));
    f.reachability->handler(NetworkReachability::ReachableViaWiFi);  // cancels
    // 300 s after the loss there is still only the earlier disconnect, so the timer did not
    // survive the network's return.
    f.advance(milliseconds(200000));
    EXPECT_EQ(f.link->count("disconnect"), 1u);
}

TEST(ConnnectHelpNetwork, UsageReportGroupIsTheTextAfterTheLastAtSign) {
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("a@b@corp.example"), QStringLiteral("corp.example")},
        {QStringLiteral("plainname"), QStringLiteral("plainname")},
        {QStringLiteral("ends@"), QString()},
        {QString(), QString()},
    };
    for (const auto& [name, group] : cases) {
        SCOPED_TRACE(name.toStdString());
        ControllerFixture f;
        f.account->user.username = name;
        f.help->setUser_ISP(QStringLiteral("cmcc"));
        // Called directly, with no attempt before it, so the group rule is tested without a
        // session.
        f.help->cost_time_upload(false);
        // With an empty group no report is sent at all, not even one with a blank field.
        if (group.isEmpty()) {
            EXPECT_TRUE(f.account->reports.empty());
            continue;
        }
        ASSERT_EQ(f.account->reports.size(), 1u);
        EXPECT_EQ(f.account->reports[0].value(QStringLiteral("group")), group);
        EXPECT_EQ(f.account->reports[0].value(QStringLiteral("isp")), QStringLiteral("cmcc"));
    }
}

}  // namespace
}  // namespace quorvane::app::testing
