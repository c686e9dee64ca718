// The helper core on a real Unix socket, in this process: the listener, the client connections
// and the frame codec, with fake network and session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "common/asio_scheduler.h"
#include "helper/core/client_connection.h"
#include "helper/core/client_registry.h"
#include "helper/core/helper_listener.h"
#include "helper/core/helper_tool.h"
#include "helper/core/listen_socket.h"
#include "helper/core/peer_authorizer.h"
#include "helper_fakes.h"
#include "temp_dir.h"
#include "test_client.h"

namespace quorvane::helper {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::TestClient;

// Runs the listener, connections and tool inside the test process, so a test can act as a client
// on the socket and also look at or push through the helper's own objects. The fixture's start()
// binds the socket and gives its descriptor to the listener; accepted connections and their
// messages pass through Recorder to the tool. A test calls start() with its choice of authorizer
// first, then connects clients, whose hello proves that they were accepted. The fake network and
// session and the tool's exit callback share one event log, which shows what a client's messages
// caused.
class AllowAll final : public PeerAuthorizer {
 public:
    bool authorize(int, std::string&) override { return true; }
};

// Refuses every peer while refusing is set.
class Switch final : public PeerAuthorizer {
 public:
    bool authorize(int, std::string& reason) override {
        reason = "test refusal";
        return !refusing;
    }
    // Atomic because the test thread changes it while the listener asks authorize() from a pool
    // thread.
    std::atomic<bool> refusing{true};
};

// Hands everything to the tool and keeps the connections accepted.
class Recorder final : public ConnectionDelegate {
 public:
    explicit Recorder(ConnectionDelegate& next) : next_(next) {}
    void acceptConnection(const std::shared_ptr<ClientChannel>& connection) override {
        {
            // The lock covers only the store. The tool is called after it is released, so last()
            // never waits for the tool's work.
            std::lock_guard lock(mutex_);
            last_ = connection;
        }
        next_.acceptConnection(connection);
    }
    void handleMessage(const std::shared_ptr<ClientChannel>& connection,
                       const json& message) override {
        next_.handleMessage(connection, message);
    }
    // Null until a first connection was accepted, and also if the channel kept is not a
    // ClientConnection.
    std::shared_ptr<ClientConnection> last() {
        std::lock_guard lock(mutex_);
        return std::dynamic_pointer_cast<ClientConnection>(last_);
    }

 private:
    ConnectionDelegate& next_;
    std::mutex mutex_;
    // A strong reference: the newest connection stays alive after it was closed, so a test can
    // still ask for its state.
    std::shared_ptr<ClientChannel> last_;
};

std::string selfExecutable() {
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length. A
    // failure gives an empty string.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

class HelperSocketTest : public testing::Test {
 protected:
    // A failed ASSERT leaves only this function, not the calling test, and the listener then stays
    // null. The authorizer is passed on by reference and belongs to the test.
    void start(PeerAuthorizer& authorizer) {
        std::string error;
        const int fd = bindListenSocket(socketPath, error);
        ASSERT_GE(fd, 0) << error;
        listener = std::make_unique<HelperListener>(scheduler.context(), fd, authorizer, recorder,
                                                    [this](std::string_view line) {
                                                        // Lines come from pool threads while the test reads
                                                        // the vector from its own. Each is copied, since a
                                                        // string_view only borrows its text.
                                                        std::lock_guard lock(logMutex);
                                                        logLines.emplace_back(line);
                                                    });
        listener->resume();
    }
    // The body of the destructor runs before any member is destroyed, so the pool is shut down
    // while the listener, the recorder and the tool still exist.
    ~HelperSocketTest() override { scheduler.shutdown(); }

    // A client whose hello has arrived, so the helper has accepted it.
    std::unique_ptr<TestClient> connectClient() {
        // EXPECT is used because ASSERT needs a void function. A client that failed to connect is
        // reported, yet still returned, so the result is never null.
        auto client = std::make_unique<TestClient>();
        EXPECT_TRUE(client->connect(socketPath));
        const auto hello = client->read(5s);
        EXPECT_TRUE(hello && hello->contains("hello")) << (hello ? hello->dump() : "nothing");
        return client;
    }
    static bool getsVersionReply(TestClient& client, int64_t id) {
        if (!client.send(json{{"call", "getVersionwithReply:"}, {"id", id}}))
            return false;
        // A hang guard, not a speed check: a loaded two-core machine under the sanitizer is slow.
        const auto reply = client.readWith("reply", 30s);
        // The whole message is compared: for id 3 it must be {"reply":3,"result":["1.0","66"]},
        // and another id or an extra key fails. No reply in time is false too.
        return reply && *reply == json{{"reply", id}, {"result", {"1.0", "66"}}};
    }

    test::TempDir dir;
    const std::string socketPath = dir.file("h.sock");
    // Declared ahead of the fakes and the tool because they write to it; members are destroyed in
    // reverse order, so it outlives them.
    test::EventLog log;
    test::FakeNetworkSetup network{log};
    test::FakeSession session{log};
    AsioScheduler scheduler{4};
    ClientRegistry clients;
    // The exit callback only records the status, so a client's stop shows up as an event and does
    // not end the test process.
    HelperTool tool{scheduler, clients, session, network,
                    [this](int status) { log.add("exit " + std::to_string(status)); }};
    std::unique_ptr<HelperListener> listener;
    // Goes before the listener: the connections it keeps count their bytes in the listener.
    Recorder recorder{tool};
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

TEST_F(HelperSocketTest, HelloThenVersionReplyOnTheSocket) {
    AllowAll allowAll;
    start(allowAll);
    TestClient client;
    ASSERT_TRUE(client.connect(socketPath));
    const auto hello = client.read(5s);
    ASSERT_TRUE(hello);
    EXPECT_EQ(*hello, json::parse(R"({"hello":{"pid":)" + std::to_string(::getpid()) + "}}"));
    EXPECT_TRUE(getsVersionReply(client, 3));
}

TEST_F(HelperSocketTest, OnlyTheNewerOfTwoClientsGetsCodesAndTexts) {
    AllowAll allowAll;
    start(allowAll);
    auto older = connectClient();
    auto newer = connectClient();
    // The same code is set twice on purpose: both must arrive, so a repeated code is not merged
    // with the one before.
    clients.setUtunStatus(1);
    clients.setUtunStatus(1);
    clients.setConnectDic({{"msg", "text"}});
    EXPECT_EQ(newer->read(5s), json::parse(R"({"call":"connectStaute:","args":[1]})"));
    EXPECT_EQ(newer->read(5s), json::parse(R"({"call":"connectStaute:","args":[1]})"));
    EXPECT_EQ(newer->read(5s), json::parse(R"({"call":"connectDic:","args":[{"msg":"text"}]})"));
    EXPECT_FALSE(older->read(300ms));
}

TEST_F(HelperSocketTest, ABurstOfCodesArrivesWholeAndInOrder) {
    AllowAll allowAll;
    start(allowAll);
    auto client = connectClient();
    // All codes are set before the client reads the first one. Comparing each message with its
    // index then catches a lost, repeated or swapped code at the first place it happens.
    for (int code = 0; code < 5000; ++code)
        clients.setUtunStatus(code);
    for (int code = 0; code < 5000; ++code) {
        const auto message = client->read(5s);
        ASSERT_TRUE(message) << code;
        ASSERT_EQ((*message)["args"][0], code);
    }
}

TEST_F(HelperSocketTest, AClientThatReadsNothingIsDroppedOnceItsBacklogIsFull) {
    AllowAll allowAll;
    start(allowAll);
    auto stuck = connectClient();
    // The stuck client is the only one so far, so the last connection recorded is its own.
    const auto connection = recorder.last();
    ASSERT_TRUE(connection);
    // 16 MiB, far above the backlog limit plus what the kernel holds for the socket: the queue
    // never grows past its limit, and the connection is closed before the texts run out.
    const json text{{"msg", std::string(64 * 1024, 'x')}};
    for (int i = 0; i < 256 && connection->isOpen(); ++i) {
        clients.setConnectDic(text);
        ASSERT_LE(connection->queuedBytes(), ClientConnection::kMaxQueuedBytes);
    }
    // Looked at before the client is asked, to show that the helper closed the connection without
    // the client having read anything.
    EXPECT_FALSE(connection->isOpen());
    EXPECT_TRUE(stuck->waitClosed(60s));  // a hang guard, not a speed check
    auto next = connectClient();
    EXPECT_TRUE(getsVersionReply(*next, 1));
}

TEST_F(HelperSocketTest, ANewClientBeyondTheLimitClosesTheOldest) {
    AllowAll allowAll;
    start(allowAll);
    // Hides the fixture's registry of the same name: in this test, clients are the test's ends of
    // the sockets.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (size_t i = 0; i < ClientRegistry::kMaxConnections + 1; ++i)
        clients.push_back(connectClient());
    // One client more than the limit means exactly one has to go, the first. The loop starts at 1
    // to check that every other one is still served.
    EXPECT_TRUE(clients.front()->waitClosed(60s));
    for (size_t i = 1; i < clients.size(); ++i)
        EXPECT_TRUE(getsVersionReply(*clients[i], static_cast<int64_t>(i))) << i;
}

TEST_F(HelperSocketTest, UnfinishedFramesHoldABoundedNumberOfBytes) {
    AllowAll allowAll;
    start(allowAll);
    // Each holds a frame of the largest size less one byte; together they are above the bound.
    const std::string header("\x00\x40\x00\x00", 4);
    // The header announces 0x400000 bytes, 4 MiB, and the body stops one byte short, so the frame
    // never completes and the helper has to go on holding it.
    const std::string body(xpc::kMaxFrameBody - 1, ' ');
    std::vector<std::unique_ptr<TestClient>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(connectClient());
        holders.back()->sendRaw(header + body);  // fails once the helper closed it
    }
    // The next client connects at once: it is the newest, the one the helper serves, so the
    // helper's watchdog sees a live client while the test looks at the holders (the newest
    // holder is closed, and a helper left without a live client ends itself).
    auto next = connectClient();
    size_t closed = 0;
    for (auto& holder : holders)
        closed += holder->waitClosed(2s) ? 1 : 0;
    // Only the total is bounded, so the test asks for at least one closed holder and does not fix
    // which or how many.
    EXPECT_GE(closed, 1u);
    EXPECT_LE(listener->heldFrameBytes(), HeldFrameBytes::kLimit);
    EXPECT_TRUE(getsVersionReply(*next, 1));
}

TEST_F(HelperSocketTest, AFloodOfRefusedPeersLeavesTheLogBoundedAndTheClientServed) {
    Switch authorizer;
    start(authorizer);
    const auto began = std::chrono::steady_clock::now();
    constexpr int kFlood = 400;
    for (int i = 0; i < kFlood; ++i) {
        TestClient peer;
        ASSERT_TRUE(peer.connect(socketPath)) << i;
        EXPECT_TRUE(peer.waitClosed(60s)) << i;
    }
    const auto elapsed = std::chrono::steady_clock::now() - began;
    authorizer.refusing = false;
    auto client = connectClient();
    EXPECT_TRUE(getsVersionReply(*client, 1));

    std::lock_guard lock(logMutex);
    // Integer division drops a started period, and the 1 makes up for it: a flood lasting 2.5
    // periods allows the burst plus 3 lines.
    const auto allowed =
        HelperListener::kLogBurst + static_cast<size_t>(elapsed / HelperListener::kLogPeriod) + 1;
    EXPECT_LE(logLines.size(), allowed);
    EXPECT_GE(logLines.size(), HelperListener::kLogBurst);
}

// Puts the length before the body as four bytes, highest first. The 15 bytes of {"call":"stop"}
// get the prefix 00 00 00 0F.
std::string frameOf(const std::string& body) {
    const auto n = static_cast<uint32_t>(body.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)} +
           body;
}

TEST_F(HelperSocketTest, MalformedInputNeverStopsTheHelperFromServingTheNextClient) {
    AllowAll allowAll;
    start(allowAll);
    const struct {
        const char* name;
        std::string bytes;
        // True where the body is not a valid JSON object or the length is out of range, which
        // costs the client its connection. An object with an unusable call is merely dropped.
        bool helperCloses;
    } cases[] = {
        {"length above 4 MiB", std::string("\x00\x40\x00\x01", 4), true},
        {"length 0xffffffff", std::string("\xff\xff\xff\xff", 4), true},
        {"empty body", frameOf(""), true},
        {"not JSON", frameOf("call=stop"), true},
        {"JSON array", frameOf(R"(["stop"])"), true},
        {"invalid UTF-8", frameOf("{\"call\":\"\xff\"}"), true},
        {"NUL and garbage after the object",
         frameOf(std::string(R"({"call":"getVersionwithReply:","id":1})") + '\0' + "zz"), true},
        {"byte-order mark", frameOf("\xEF\xBB\xBF{\"call\":\"disconnect\"}"), true},
        {"deep nesting", frameOf(std::string(5000, '[') + std::string(5000, ']')), true},
        {"unknown call", frameOf(R"({"call":"xpc_connect"})"), false},
        {"call of the other direction", frameOf(R"({"call":"connectStaute:","args":[1]})"), false},
        {"call is not text", frameOf(R"({"call":["stop"]})"), false},
        {"connect: with a text", frameOf(R"({"call":"connect:","args":["x"]})"), false},
        {"connect: without args", frameOf(R"({"call":"connect:"})"), false},
        {"version id not a number", frameOf(R"({"call":"getVersionwithReply:","id":"1"})"), false},
        {"frame cut short", frameOf(R"({"call":"stop"})").substr(0, 9), false},
    };
    // Raised before each use, so no two requests share an id and a late reply cannot pass for the
    // current one. The first good client asks with 101.
    int64_t id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = connectClient();
        ASSERT_TRUE(bad->sendRaw(c.bytes));
        // The short frame gets neither check: it has 4 length bytes and 5 of 15 body bytes, so the
        // helper would take the start of a version request as the rest of the body.
        if (c.helperCloses) {
            EXPECT_TRUE(bad->waitClosed(5s));
        } else if (std::string(c.name) != "frame cut short") {
            // The frame was dropped; the connection still serves.
            EXPECT_TRUE(getsVersionReply(*bad, ++id));
        }
        bad.reset();
        auto good = connectClient();
        EXPECT_TRUE(getsVersionReply(*good, ++id));
    }
    // Nothing reached the session and nothing ended the helper.
    EXPECT_THAT(log.events(), testing::Each(testing::Eq("watchdogTick")));
}

TEST_F(HelperSocketTest, ARefusedPeerGetsNothingAndTheEarlierClientKeepsItsCodes) {
    const std::string self = selfExecutable();
    if (!test::passesOwnershipCheck(self)) {
        GTEST_SKIP() << "the test executable must be root-owned and closed to group/other writes "
                        "for the helper to accept it: "
                     << self;
    }
    // The test's own executable is the authorized one, so connectClient() gets in while the fake
    // client, a different executable, is refused.
    ClientPeerAuthorizer authorizer(self, "/nonexistent/authorized-users");
    start(authorizer);
    auto accepted = connectClient();

    test::ChildProcess refused(
        {QUORVANE_FAKE_CLIENT, "--socket", socketPath, "--send", R"({"call":"stop"})", "--send",
         R"({"call":"getVersionwithReply:","id":1})", "--read-ms", "5000"},
        {});
    ASSERT_TRUE(refused.started());
    const std::string output = refused.readOutput(10s);
    EXPECT_EQ(refused.waitExit(5s), 0);
    // Zero bytes means that not even the hello was sent to the refused peer.
    EXPECT_EQ(output, "END eof bytes=0\n");

    // Codes go to the newest client, so this one arriving at the earlier client shows that the
    // refused peer never took its place.
    clients.setUtunStatus(-9);
    EXPECT_EQ(accepted->read(5s), json::parse(R"({"call":"connectStaute:","args":[-9]})"));
    EXPECT_THAT(log.events(), testing::Not(testing::Contains("dealDisconnect")));
}

}  // namespace
}  // namespace quorvane::helper
