/*
 * Runs a HelperTool against a fake network, a fake session and fake client channels, and checks
 * which messages each client gets and when the process would end. Calls enter through
 * acceptConnection and handleMessage or through the ClientRegistry; results are read from the
 * channels and from a shared event log. Time stands still until a test calls runDue or advance on
 * the ManualScheduler, so scheduled work such as a version reply or a watchdog tick shows up only
 * after that. Exiting is a callback passed in by the test, so the test process lives on and can
 * check what came before it.
 */
#include "helper/core/helper_tool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "common/manual_scheduler.h"
#include "helper_fakes.h"

namespace quorvane::helper {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeChannel;
using testing::ElementsAre;

class HelperToolTest : public testing::Test {
 protected:
    HelperToolTest()
        : network(log),
          session(log),
          tool(scheduler, clients, session, network,
               [this](int status) { log.add("exit " + std::to_string(status)); }) {}

    // Returns the client's end, so a test can close it and read what it was sent. The scheduler is
    // not run here; a test that needs the first tick calls runDue itself.
    std::shared_ptr<FakeChannel> accept() {
        auto channel = std::make_shared<FakeChannel>();
        tool.acceptConnection(channel);
        return channel;
    }
    // Compares the whole text of an event, so "exit 0" does not count an exit with another status.
    int count(const std::string& event) const {
        const auto events = log.events();
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }

    // The order of these members matters: network and session take the log, and tool takes the
    // objects above it, so tool is built last and destroyed first.
    test::EventLog log;
    ManualScheduler scheduler;
    test::FakeNetworkSetup network;
    test::FakeSession session;
    ClientRegistry clients;
    HelperTool tool;
};

TEST_F(HelperToolTest, StartsNotConnectedAndACodeWithoutClientIsOnlyStored) {
    EXPECT_EQ(clients.utunStatus(), 5);
    clients.setUtunStatus(-9);
    clients.setConnectDic({{"msg", "lost"}});
    EXPECT_EQ(clients.utunStatus(), -9);

    // This client comes after the code and the text and gets neither: -9 stays in the registry,
    // and the hello is all it is sent.
    auto client = accept();
    scheduler.runDue();
    ASSERT_EQ(client->sent().size(), 1u);
    EXPECT_EQ(client->sent()[0],
              json::parse(R"({"hello":{"pid":)" + std::to_string(getpid()) + "}}"));
    EXPECT_TRUE(client->codes().empty());
}

TEST_F(HelperToolTest, TheSameCodeTwiceIsSentTwice) {
    auto client = accept();
    clients.setUtunStatus(1);
    clients.setUtunStatus(1);
    clients.setUtunStatus(-1000);
    EXPECT_THAT(client->codes(), ElementsAre(1, 1, -1000));
    EXPECT_EQ(clients.utunStatus(), -1000);
}

TEST_F(HelperToolTest, OnlyTheNewestClientGetsCodesAndTexts) {
    auto older = accept();
    clients.setUtunStatus(6);
    // The stored 6 is not repeated to the newcomer, whose codes start with the 0 set after it
    // connected.
    auto newer = accept();
    clients.setUtunStatus(0);
    clients.setConnectDic({{"msg", "text"}});
    EXPECT_THAT(older->codes(), ElementsAre(6));
    EXPECT_TRUE(older->texts().empty());
    EXPECT_THAT(newer->codes(), ElementsAre(0));
    EXPECT_THAT(newer->texts(), ElementsAre("text"));
}

// Codes and texts follow the newest connection that is still open: when it closes they fall
// back to the one before it, and a connection accepted later takes them over again.
TEST_F(HelperToolTest, CodesAndTextsGoToTheNewestOpenConnection) {
    std::map<std::string, std::shared_ptr<FakeChannel>> open;
    const struct {
        const char* step;     // "+X" accepts X, "-X" closes X
        const char* hearing;  // who gets the code and the text sent after the step
    } steps[] = {
        {"+A", "A"}, {"+B", "B"}, {"+C", "C"}, {"-C", "B"}, {"+D", "D"},
        {"-B", "D"}, {"-D", "A"}, {"+E", "E"}, {"-E", "A"},
    };
    // Raised before each send, so the first step sends 101 and no two steps share a code. A last
    // code equal to this one therefore proves that the channel heard this very step and not an
    // earlier one.
    int64_t code = 100;
    // "-B" closes a connection that is not the newest, so D keeps hearing. When D closes next, C
    // and B are already gone and A takes over.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        const std::string name = s.step + 1;
        if (s.step[0] == '+')
            open[name] = accept();
        else
            open[name]->close();
        ++code;
        clients.setUtunStatus(code);
        clients.setConnectDic({{"msg", std::to_string(code)}});
        // Closed channels stay in the map, so their silence is checked as well.
        for (const auto& [who, channel] : open) {
            const auto codes = channel->codes();
            const bool heard = !codes.empty() && codes.back() == code;
            EXPECT_EQ(heard, who == s.hearing) << who;
            const auto texts = channel->texts();
            EXPECT_EQ(!texts.empty() && texts.back() == std::to_string(code), who == s.hearing)
                << who;
        }
    }
    // A closed connection never heard anything after it closed.
    EXPECT_THAT(open["C"]->codes(), ElementsAre(103));
}

// Storing and sending have to happen as one step: if another thread could slip in between, the
// client's last code could differ from the stored one.
TEST_F(HelperToolTest, CodesReachTheClientInTheOrderTheyWereStored) {
    auto client = accept();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            // No two calls share a code (thread 3 stores 3000 to 3499), so equal last values mean
            // the same call.
            for (int i = 0; i < 500; ++i)
                clients.setUtunStatus(t * 1000 + i);
        });
    }
    for (auto& thread : threads)
        thread.join();
    const auto codes = client->codes();
    ASSERT_EQ(codes.size(), 2000u);
    EXPECT_EQ(codes.back(), clients.utunStatus());
}

TEST_F(HelperToolTest, VersionReplyArrivesOnTheAskingConnectionAfterTheCallReturned) {
    auto asker = accept();
    auto newer = accept();
    tool.handleMessage(asker, json::parse(R"({"call":"getVersionwithReply:","id":9})"));
    // The hello is in sent() too once the scheduler has run, so only messages with a "reply" key
    // count.
    const auto replies = [](const FakeChannel& c) {
        std::vector<json> r;
        for (const auto& m : c.sent()) {
            if (m.contains("reply"))
                r.push_back(m);
        }
        return r;
    };
    EXPECT_TRUE(replies(*asker).empty());
    scheduler.runDue();
    EXPECT_THAT(replies(*asker), ElementsAre(json::parse(R"({"reply":9,"result":["1.0","66"]})")));
    EXPECT_TRUE(replies(*newer).empty());
}

TEST_F(HelperToolTest, SessionCallsAreDispatchedAndMalformedOnesIgnored) {
    auto client = accept();
    // An object and null both reach connect; a number as argument, an unknown call name and a
    // message without "call" leave no event. The scheduler is not run, so no watchdogTick joins
    // the exact list below.
    for (const char* text :
         {R"({"call":"connect:","args":[{"dns":"1.1.1.1"}]})",
          R"({"call":"connect:","args":[null]})", R"({"call":"disconnect"})",
          R"({"call":"wakeup_notify"})", R"({"call":"network_notify"})",
          R"({"call":"connect:","args":[5]})", R"({"call":"xpc_connect"})", R"({"nothing":1})"}) {
        tool.handleMessage(client, json::parse(text));
    }
    EXPECT_THAT(log.events(), ElementsAre(R"(connect {"dns":"1.1.1.1"})", "connect null",
                                          "disconnect", "wakeup_notify", "network_notify"));
}

TEST_F(HelperToolTest, ASessionThatTripsOverClientInputDoesNotEndTheHelper) {
    struct ThrowingSession final : test::NullTunnelSession {
        // get<std::string>() throws on the number 5, and the exception leaves connect unhandled,
        // so handleMessage has to stop it.
        void connect(const json& dic) override { (void)dic.at("dhcp").at("ip").get<std::string>(); }
    } throwing;
    // Hides the fixture's tool, because the session is fixed at construction and this test needs
    // the throwing one.
    HelperTool tool(scheduler, clients, throwing, network, [](int) {});
    auto client = std::make_shared<FakeChannel>();
    tool.acceptConnection(client);
    EXPECT_NO_THROW(tool.handleMessage(
        client, json::parse(R"({"call":"connect:","args":[{"dhcp":{"ip":5}}]})")));
    tool.handleMessage(client, json::parse(R"({"call":"getVersionwithReply:","id":1})"));
    scheduler.runDue();
    EXPECT_EQ(client->sent().back()["reply"], 1);
}

TEST_F(HelperToolTest, ClientGoneEndsTheProcessOnTheThirdTickAfterCleanUp) {
    auto client = accept();
    scheduler.runDue();  // the first tick fires at once
    EXPECT_EQ(tool.remoteRetryConut(), 3);
    // Closing at 1.9 s puts the loss just before the 2 s tick: the ticks at 2 s and 4 s take the
    // budget from 3 to 1, and the one at 6 s uses it up.
    scheduler.advance(1900ms);
    client->close();
    scheduler.advance(4000ms);  // ticks at 2 s and 4 s
    EXPECT_EQ(count("exit 0"), 0);
    EXPECT_EQ(tool.remoteRetryConut(), 1);
    scheduler.advance(2000ms);  // tick at 6 s
    const auto events = log.events();
    // Protects the index size() - 2 below, which would wrap round on a shorter list.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "dealDisconnect");
    EXPECT_EQ(events.back(), "exit 0");
    // The gateway watch ran before every presence check: ticks at 0, 2, 4 and 6 s.
    EXPECT_EQ(count("watchdogTick"), 4);
    EXPECT_TRUE(client->codes().empty());

    scheduler.advance(10s);  // nothing runs after the exit
    EXPECT_EQ(count("exit 0"), 1);
    EXPECT_EQ(count("watchdogTick"), 4);
}

TEST_F(HelperToolTest, ANewClientBeforeTheBudgetRunsOutRestoresIt) {
    auto first = accept();
    scheduler.runDue();
    first->close();
    scheduler.advance(4000ms);  // two misses
    EXPECT_EQ(tool.remoteRetryConut(), 1);
    // Arrives at 4 s with one miss left; without it the tick at 6 s would end the process.
    auto second = accept();
    scheduler.runDue();
    EXPECT_EQ(tool.remoteRetryConut(), 3);
    scheduler.advance(20s);
    EXPECT_EQ(count("exit 0"), 0);
    // The restart left a single watchdog: one tick every 2 seconds.
    EXPECT_EQ(count("watchdogTick"), 3 + 1 + 10);
}

// The budget runs down only on ticks without any open connection: a newer connection that
// closes leaves the older one served for as long as it stays; once none is left, the third
// tick ends the process.
TEST_F(HelperToolTest, TheBudgetRunsDownOnlyWhileNoConnectionIsOpen) {
    auto older = accept();
    auto newer = accept();
    scheduler.runDue();
    newer->close();
    for (int tick = 0; tick < 10; ++tick) {
        scheduler.advance(2000ms);
        EXPECT_EQ(tool.remoteRetryConut(), 3) << tick;
    }
    clients.setUtunStatus(1);
    EXPECT_THAT(older->codes(), ElementsAre(1));
    EXPECT_EQ(count("exit 0"), 0);

    // The clock stands at 20 s, so the close comes at 21 s, between two ticks, and the misses fall
    // at 22, 24 and 26 s.
    scheduler.advance(1000ms);
    older->close();
    scheduler.advance(1000ms);  // first tick without a connection
    EXPECT_EQ(tool.remoteRetryConut(), 2);
    scheduler.advance(2000ms);
    EXPECT_EQ(count("exit 0"), 0);
    scheduler.advance(2000ms);  // third: 5 s after the last connection closed
    EXPECT_EQ(count("dealDisconnect"), 1);
    EXPECT_EQ(count("exit 0"), 1);
}

TEST_F(HelperToolTest, StopSendsItsTextCleansUpAndExitsWithoutAStatusCode) {
    auto client = accept();
    tool.handleMessage(client, json::parse(R"({"call":"stop"})"));
    // Calls after stop are ignored; the clean-up runs off the connection's queue.
    tool.handleMessage(client, json::parse(R"({"call":"disconnect"})"));
    scheduler.runDue();
    EXPECT_THAT(client->texts(), ElementsAre("进程结束"));
    EXPECT_TRUE(client->codes().empty());
    // The exact list also rules out a "disconnect" from the second message and a watchdogTick,
    // though runDue fires a new client's first tick when no stop comes before it.
    EXPECT_THAT(log.events(), ElementsAre("dealDisconnect", "exit 0"));
    tool.stop();  // a second exit request does nothing
    EXPECT_EQ(count("exit 0"), 1);
}

TEST(HelperToolExit, CleanUpWaitsForTheSessionLock) {
    test::EventLog log;
    ManualScheduler scheduler;
    test::FakeNetworkSetup network(log);
    test::NullTunnelSession session;
    ClientRegistry clients;
    HelperTool tool(scheduler, clients, session, network,
                    [&](int status) { log.add("exit " + std::to_string(status)); });
    std::atomic<bool> locked{false};
    std::thread holder([&] {
        std::lock_guard lock(session.sessionLock());
        locked = true;
        // The tool's default wait for the lock has to be longer than this for the expected order
        // to come out.
        std::this_thread::sleep_for(200ms);
        // Logged while the lock is still held, so the clean-up cannot get its event in first.
        log.add("session released");
    });
    // Without this wait the clean-up could take the lock before the holder does, and the order
    // checked below would prove nothing.
    while (!locked)
        std::this_thread::yield();
    tool.exitAfterCleanUp();
    holder.join();
    EXPECT_THAT(log.events(), ElementsAre("session released", "dealDisconnect", "exit 0"));
}

TEST(HelperToolExit, CleanUpRunsWhenTheSessionLockStaysBusy) {
    test::EventLog log;
    ManualScheduler scheduler;
    test::FakeNetworkSetup network(log);
    test::NullTunnelSession session;
    ClientRegistry clients;
    // The last argument limits the wait for the session lock to 50 ms.
    HelperTool tool(
        scheduler, clients, session, network,
        [&](int status) { log.add("exit " + std::to_string(status)); }, 50ms);
    std::atomic<bool> locked{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        std::lock_guard lock(session.sessionLock());
        locked = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    while (!locked)
        std::this_thread::yield();
    tool.exitAfterCleanUp();
    // Set only after exitAfterCleanUp has returned, so the clean-up ran with the lock still taken.
    // It has to come before join, since the holder loops until it sees it.
    release = true;
    holder.join();
    EXPECT_THAT(log.events(), ElementsAre("dealDisconnect", "exit 0"));
}

}  // namespace
}  // namespace quorvane::helper
