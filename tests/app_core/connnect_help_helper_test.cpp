// The helper's life on a virtual clock: polls and their give-up, the version handshake and the
// installation outcomes.
#include <gtest/gtest.h>

#include "connnect_help_fakes.h"

namespace quorvane::app::testing {
namespace {

using std::chrono::milliseconds;

// Plays the helper against a freshly started controller: each test calls start(), settles so that
// startup work runs, then sets pid or invokes a stored version reply. Polls are
// getVersionwithReply: calls 500 ms apart. A nonzero pid ends them, a matching version makes the
// helper ready, a differing one leads to an update, and silence leads to a new installation. A
// successful installation begins another round of polls, so tests that need the cycle to stop set
// installSucceeds to false first.
TEST(ConnnectHelpHelper, PollsTwentyOneTimesHalfASecondApartThenGivesUpAndReinstalls) {
    ControllerFixture f;
    f.help->start();
    f.settle();
    EXPECT_EQ(f.help->xpcStatus(), WQXPCStatusStarting);
    EXPECT_EQ(f.link->count("getVersionwithReply:"), 1u);

    // The first poll went out at time 0, so pass i ends with i + 1 polls: 2 after 0.5 s and 21
    // after 10 s.
    for (int i = 1; i <= 20; ++i) {
        f.advance(milliseconds(500));
        EXPECT_EQ(f.link->count("getVersionwithReply:"), static_cast<size_t>(i + 1));
    }
    EXPECT_EQ(f.installer->installs, 0);
    EXPECT_EQ(f.help->status(), WQStatusDisconnected);

    f.installer->installSucceeds = false;  // so the new installation ends the cycle
    f.advance(milliseconds(500));          // 10.5 s after the first poll
    EXPECT_EQ(f.link->count("getVersionwithReply:"), 21u);
    EXPECT_EQ(f.help->status(), WQStatusFailed);
    EXPECT_TRUE(f.logged(QStringLiteral("连接 helper 失败 退出")));
    EXPECT_EQ(f.installer->installs, 1);
    // Failed comes twice, once for the give-up and once for the refused installation.
    const std::vector<WQXPCStatus> expected{WQXPCStatusStarting, WQXPCStatusFailed,
                                            WQXPCStatusFailed};
    EXPECT_EQ(f.delegate.xpcStatuses, expected);

    // A refused installation starts nothing further.
    f.advance(milliseconds(60000));
    EXPECT_EQ(f.installer->installs, 1);
    EXPECT_EQ(f.link->count("getVersionwithReply:"), 21u);
}

TEST(ConnnectHelpHelper, PollingEndsOnceTheHelperHasSaidHello) {
    ControllerFixture f;
    f.help->start();
    f.settle();
    f.advance(milliseconds(500));
    // Set after the polls at 0 and 0.5 s, so the next tick finds a live helper and sends no third
    // one.
    f.link->pid = 4242;
    f.advance(milliseconds(20000));
    EXPECT_EQ(f.link->count("getVersionwithReply:"), 2u);
    // A process identifier alone does not make the helper ready; that takes a version reply.
    EXPECT_EQ(f.help->xpcStatus(), WQXPCStatusStarting);
    EXPECT_EQ(f.installer->installs, 0);
}

// One version answer, as short version then build, and whether the controller should accept it.
struct VersionCase {
    const char* name;
    std::vector<std::string> reply;
    bool ready;
};

TEST(ConnnectHelpHelper, VersionReplyDecidesReadyOrUpdate) {
    // The fixture's own version is "1.0" with build "066". Builds compare as numbers, so "66"
    // matches and "67" does not; an empty or non-numeric answer counts as a different version.
    const std::vector<VersionCase> cases{
        {"equal, build as integer", {"1.0", "66"}, true},    {"other build", {"1.0", "67"}, false},
        {"other short version", {"1.1", "66"}, false},       {"empty", {}, false},
        {"build not a number", {"1.0", "sixty-six"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        f.help->start();
        f.settle();
        ASSERT_EQ(f.link->replies.size(), 1u);
        f.link->pid = 7;
        // Keeps an update from starting a new round, so the counts below belong to this one reply.
        // It has no effect on the matching case.
        f.installer->installSucceeds = false;
        f.link->replies[0](c.reply);
        f.settle();
        if (c.ready) {
            EXPECT_EQ(f.help->xpcStatus(), WQXPCStatusReady);
            EXPECT_EQ(f.link->count("stop"), 0u);
            EXPECT_EQ(f.installer->installs, 0);
        } else {
            EXPECT_EQ(f.link->count("stop"), 1u);
            EXPECT_EQ(f.installer->installs, 1);
            // Entry 0 is the Starting from start(), so the update is the second status told.
            EXPECT_EQ(f.delegate.xpcStatuses.at(1), WQXPCStatusUpdating);
        }
    }
}

TEST(ConnnectHelpHelper, TwoDifferingRepliesInstallOnce) {
    ControllerFixture f;
    f.help->start();
    f.settle();
    f.advance(milliseconds(500));
    ASSERT_EQ(f.link->replies.size(), 2u);
    // Both replies arrive before anything queued by the first can run, which is the case where two
    // installations could be started.
    f.link->replies[0]({"0.9", "1"});
    f.link->replies[1]({"0.9", "1"});
    // Checked before settling: stop goes out within each reply, while the installation waits in
    // the queue and is done once for both.
    EXPECT_EQ(f.link->count("stop"), 2u);
    f.settle();
    EXPECT_EQ(f.installer->installs, 1);
    // The new installation succeeded: a fresh round of polls on a fresh connection.
    EXPECT_EQ(f.help->xpcStatus(), WQXPCStatusStarting);
    EXPECT_GE(f.link->drops, 1);
}

TEST(ConnnectHelpHelper, OlderRoundOfPollsStopsWhenANewOneStarts) {
    ControllerFixture f;
    f.help->start();
    f.settle();
    f.link->replies[0]({"0.9", "1"});  // update; the new installation succeeds at once
    f.settle();
    // From here only one round of polls runs: 21 more requests, then one give-up.
    const size_t before = f.link->count("getVersionwithReply:");
    f.installer->installSucceeds = false;
    f.advance(milliseconds(10500));
    // The new round's first poll is already in before, so 10.5 s adds the other 20. An old round
    // still running would add its own polls on top.
    EXPECT_EQ(f.link->count("getVersionwithReply:") - before, 20u);
    // One installation for the update and one for the give-up at 10.5 s.
    EXPECT_EQ(f.installer->installs, 2);
}

TEST(ConnnectHelpHelper, MissingHelperIsInstalledAfterASecondAndCancelledPromptEndsInFailed) {
    ControllerFixture f;
    f.installer->installed = false;
    f.installer->installSucceeds = false;
    f.help->start();
    f.settle();
    EXPECT_EQ(f.installer->installs, 0);
    f.advance(milliseconds(1000));
    EXPECT_EQ(f.installer->installs, 1);
    EXPECT_EQ(f.help->xpcStatus(), WQXPCStatusFailed);
    // Starting is absent because no poll is sent while the helper is not installed.
    const std::vector<WQXPCStatus> expected{WQXPCStatusNotInstalled, WQXPCStatusFailed};
    EXPECT_EQ(f.delegate.xpcStatuses, expected);
    EXPECT_EQ(f.link->count("getVersionwithReply:"), 0u);
    // The job check follows 5 seconds after the installation.
    const int checks = f.installer->disabledChecks;
    f.advance(milliseconds(5000));
    EXPECT_EQ(f.installer->disabledChecks, checks + 1);
    f.advance(milliseconds(60000));
    EXPECT_EQ(f.installer->installs, 1);
}

TEST(ConnnectHelpHelper, DisabledJobIsEnabledBeforeTheFirstPoll) {
    ControllerFixture f;
    f.installer->disabled = true;
    f.help->start();
    // Runs the worker tasks alone. The job is enabled there, and the poll is still waiting for the
    // main queue, which shows the order of the two.
    f.scheduler->runGlobal();
    EXPECT_EQ(f.installer->enables, 1);
    EXPECT_EQ(f.link->count("getVersionwithReply:"), 0u);
    f.settle();
    EXPECT_EQ(f.link->count("getVersionwithReply:"), 1u);
}

TEST(ConnnectHelpHelper, InterruptedLinkFailsTheStatus) {
    ControllerFixture f;
    f.help->start();
    f.settle();
    f.link->pid = 3;
    f.link->replies[0]({"1.0", "66"});
    f.help->connectStaute(1);
    f.settle();
    // Played through the observer the controller registered, as the link would report it.
    f.link->observer()->helperLinkInterrupted();
    f.settle();
    EXPECT_EQ(f.help->status(), WQStatusFailed);
    EXPECT_TRUE(f.logged(QStringLiteral("helper 异常中断, 退出")));
    ASSERT_FALSE(f.delegate.statuses.empty());
    EXPECT_EQ(f.delegate.statuses.back().first, WQStatusFailed);
}

// A helper that refuses this user closes the link without a byte: the polls go unanswered, the
// helper is installed again (the administrator's approval adds the user), and then it serves.
TEST(ConnnectHelpHelper, ARefusedUserIsInstalledAgainAndServedOnceApproved) {
    ControllerFixture f;
    f.help->start();
    f.settle();
    // The installation succeeds here, so the give-up at 10.5 s leads straight into a second round,
    // whose first poll goes out within this same advance.
    f.advance(milliseconds(10500));
    EXPECT_EQ(f.installer->installs, 1);
    EXPECT_EQ(f.help->xpcStatus(), WQXPCStatusStarting);

    f.link->pid = 7;
    const size_t polls = f.link->count("getVersionwithReply:");
    ASSERT_GT(polls, 21u);  // the new round began
    // The newest reply belongs to the new round; the earlier ones came from the round that was
    // given up.
    f.link->replies.back()({"1.0", "66"});
    f.settle();
    EXPECT_EQ(f.help->xpcStatus(), WQXPCStatusReady);
    EXPECT_EQ(f.installer->installs, 1);
}

}  // namespace
}  // namespace quorvane::app::testing
