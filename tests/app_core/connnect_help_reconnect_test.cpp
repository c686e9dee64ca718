// The connection controller's reconnect on a virtual clock: the step after a failure, the chain of
// session requests, and a helper that takes its time to tear the old session down.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "connnect_help_ready.h"

namespace quorvane::app::testing {
namespace {

using std::chrono::milliseconds;

TEST(ConnnectHelpReconnect, ChainRetriesThreeTimesTwoSecondsApartThenDisconnects) {
    Ready f;
    f.bringUp();
    f.tearDownReports();  // the server's Reconnect: the helper ends the session, then says -19
    f.help->connectStaute(-19);
    f.advance(milliseconds(1500));
    f.advance(milliseconds(10));
    ASSERT_EQ(f.account->requests.size(), 2u);  // bring-up and the first retry
    f.refuseLastRequest();
    EXPECT_TRUE(f.help->disconnectNotShowMain());
    EXPECT_EQ(f.help->status(), WQStatusDisconnected);

    f.help->setDisconnectNotShowMain(false);
    f.advance(milliseconds(2009));
    EXPECT_EQ(f.account->requests.size(), 2u);
    f.advance(milliseconds(1));
    ASSERT_EQ(f.account->requests.size(), 3u);
    f.refuseLastRequest();
    EXPECT_TRUE(f.help->disconnectNotShowMain());

    f.advance(milliseconds(2010));
    ASSERT_EQ(f.account->requests.size(), 4u);
    f.refuseLastRequest();
    EXPECT_TRUE(f.help->isReconnecting());
    f.advance(milliseconds(1999));
    EXPECT_TRUE(f.help->isReconnecting());
    f.advance(milliseconds(1));
    EXPECT_FALSE(f.help->isReconnecting());
    EXPECT_EQ(f.help->status(), WQStatusDisconnected);
    EXPECT_TRUE(f.logged(QStringLiteral("重连 重试 失败===")));
    f.advance(milliseconds(60000));
    EXPECT_EQ(f.account->requests.size(), 4u);
}

TEST(ConnnectHelpReconnect, OneChainAtATimeAndSuccessEndsIt) {
    Ready f;
    f.bringUp();
    f.help->connectStaute(-11);
    f.settle();
    f.tearDownReports();  // the step's disconnect ends the session
    f.advance(milliseconds(1510));
    ASSERT_EQ(f.account->requests.size(), 2u);
    EXPECT_TRUE(f.help->isReconnecting());

    // A gateway change while the chain runs: status 4 and a disconnect, but no second chain.
    f.link->calls.clear();
    f.help->connectStaute(-9);
    EXPECT_EQ(f.help->status(), WQStatusReconnectPending);
    f.advance(milliseconds(1510));
    EXPECT_EQ(f.link->count("disconnect"), 1u);
    EXPECT_EQ(f.account->requests.size(), 2u);

    f.delegate.statuses.clear();
    f.answerLastRequestWithSession();
    EXPECT_FALSE(f.help->isReconnecting());
    // The session's repeated Connecting ends the chain's marks and is told once more.
    EXPECT_FALSE(f.help->isReconnect());
    ASSERT_EQ(f.delegate.statuses.size(), 1u);
    EXPECT_EQ(f.delegate.statuses[0].first, WQStatusConnecting);
    f.advance(milliseconds(10));
    EXPECT_EQ(f.link->count("connect:"), 1u);
    f.help->connectStaute(1);
    f.settle();
    EXPECT_EQ(f.help->status(), WQStatusConnected);
}

TEST(ConnnectHelpReconnect, LostHelperStartsNoReconnect) {
    Ready f;
    f.bringUp();
    f.link->pid = 0;
    f.help->connectStaute(-10);
    f.advance(milliseconds(5000));
    EXPECT_EQ(f.help->status(), WQStatusReconnectPending);
    EXPECT_EQ(f.link->count("disconnect"), 0u);
    EXPECT_TRUE(f.logged(QStringLiteral("helper: 失去与 helper 的连接  原因: -10")));
}

// The helper as the controller meets it: one message at a time, in the order sent. A disconnect of
// a session that is up reports 6 at once and -5 and 0 when its tear-down has taken tearDown (many
// routes); nothing else is handled meanwhile. A connect: sets a session up and reports -1000 and 1.
class SerialHelper {
 public:
    SerialHelper(Ready& f, milliseconds tearDown) : f_(f), tearDown_(tearDown) {}

    // Handles what is due at the controller's current time.
    void run() {
        if (closingUntil_ && f_.scheduler->now() >= *closingUntil_) {
            closingUntil_.reset();
            up_ = false;
            report({-5, 0});
        }
        while (!closingUntil_ && handled_ < f_.link->calls.size()) {
            const std::string call = f_.link->calls[handled_++];
            if (call == "connect:") {
                up_ = true;
                report({-1000, 1});
            } else if (call == "disconnect" && up_) {
                closingUntil_ = f_.scheduler->now() + tearDown_;
                report({6});
            }
        }
    }
    bool sessionUp() const { return up_; }

 private:
    void report(std::initializer_list<int64_t> codes) {
        for (const int64_t code : codes)
            f_.help->connectStaute(code);
        f_.settle();
    }

    Ready& f_;
    milliseconds tearDown_;
    size_t handled_ = 0;
    bool up_ = true;  // the session of bringUp
    std::optional<Scheduler::Duration> closingUntil_;
};

// A gateway change while connected: the controller drops the session and connects again. However
// long the helper takes to tear the old session down, no report of it reaches the new attempt: the
// helper ends with the new session up, the window is told of no tear-down once the new attempt has
// begun, and the last word is Connected.
TEST(ConnnectHelpReconnect, ASlowTearDownNeverEndsTheNewAttempt) {
    for (const int tearDown : {200, 1600, 4000, 9000}) {
        SCOPED_TRACE(tearDown);
        Ready f;
        f.bringUp();
        SerialHelper helper(f, milliseconds(tearDown));
        f.help->connectStaute(-9);
        size_t answered = f.account->requests.size();
        for (int step = 0; step < 2000; ++step) {  // 20 s
            helper.run();
            if (f.account->requests.size() > answered) {
                ++answered;
                f.answerLastRequestWithSession();
            }
            f.advance(milliseconds(10));
        }
        EXPECT_TRUE(helper.sessionUp());
        EXPECT_EQ(f.help->status(), WQStatusConnected);
        EXPECT_EQ(f.account->requests.size(), 2u);  // bring-up and one retry
        std::vector<WQStatus> told;
        for (const auto& [status, msg] : f.delegate.statuses)
            told.push_back(status);
        const auto connecting = std::find(told.begin(), told.end(), WQStatusConnecting);
        ASSERT_NE(connecting, told.end());
        EXPECT_EQ(std::count(connecting, told.end(), WQStatusDisconnected), 0);
        EXPECT_EQ(std::count(connecting, told.end(), WQStatusDisconnecting), 0);
        EXPECT_EQ(told.back(), WQStatusConnected);
    }
}

// The helper closed the session itself before the step (heart check, server Reconnect): nothing
// is left to wait for, and the retry follows 1.5 s after the step. A link that goes while the old
// session is still closing leaves nothing to wait for either.
TEST(ConnnectHelpReconnect, RetryWaitsOnlyForASessionStillOpen) {
    {
        Ready f;
        f.setAutoConnect(true);
        f.bringUp();
        f.help->connectStaute(-6);
        f.tearDownReports();
        f.advance(milliseconds(1500));
        f.advance(milliseconds(10));
        EXPECT_EQ(f.account->requests.size(), 2u);
    }
    {
        Ready f;
        f.bringUp();
        f.help->connectStaute(-11);
        f.advance(milliseconds(3000));
        EXPECT_EQ(f.account->requests.size(), 1u);  // the old session has not reported its end
        f.link->observer()->helperLinkInterrupted();
        f.advance(milliseconds(10));
        EXPECT_EQ(f.account->requests.size(), 2u);
    }
}

}  // namespace
}  // namespace quorvane::app::testing
