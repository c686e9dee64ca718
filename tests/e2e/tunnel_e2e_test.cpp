// The whole tunnel on one machine: the helper executable runs in a client namespace and reaches
// the test tunnel server in a server namespace through a gateway namespace; this test process is
// the helper's authorized client and speaks its socket protocol. Pings cross the tunnel to
// addresses that only the server's namespace holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "connect_dictionary.h"
#include "netns_sandbox.h"
#include "server_process.h"
#include "tests/helper/child_process.h"
#include "tests/helper/temp_dir.h"
#include "tests/helper/test_client.h"
#include "tunnel_topology.h"

namespace quorvane::e2e {
namespace {

using namespace std::chrono_literals;
using test::captureProgram;
using test::ChildProcess;
using test::ipTool;
using test::runProgram;

const std::string kHelper = QUORVANE_HELPER_EXECUTABLE;
const std::string kTopologyScript = test::TunnelTopology::script();

// The addresses of scripts/lib/tunnel-netns.sh.
constexpr const char* kGateway = test::kTopologyGateway;
constexpr const char* kServer = test::kTopologyServer;
constexpr const char* kServerInner = test::kTopologyServerInner;
constexpr const char* kBehindServer = test::kTopologyBehindServer;
constexpr const char* kBehindServerDisabled = "10.78.0.200";
constexpr const char* kGatewayFarSide = "198.51.100.1";

constexpr std::uint64_t kSessionId = 4242424242;
constexpr const char* kSessionText = "e2e-session";
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kNonce = "e2e-nonce-12";

using Topology = test::TunnelTopology;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// The value of one counter in the tunnel server's "stats" answer, -1 when absent.
long counter(const std::string& stats, const std::string& name) {
    std::smatch match;
    if (!std::regex_search(stats, match, std::regex("\\b" + name + "=(\\d+)")))
        return -1;
    return std::stol(match[1]);
}

// The watchdog decides 4 to 6 seconds after the last connection closed; the clean-up of the
// largest session here (60,000 routes) takes up to two seconds more. A guard with room for a
// slow machine.
constexpr auto kExitAfterLastClient = 6s + 4s;

class TunnelEndToEndTest : public testing::Test {
 protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: network namespaces, a TUN device, routes";
        if (ipTool().empty())
            GTEST_SKIP() << "the ip tool (iproute2) is not installed";
        if (::access("/dev/net/tun", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no usable /dev/net/tun";
        // Under `ip netns exec` the test's resolv.conf is mounted over the file this path leads
        // to. Where that is systemd-resolved's, the helper would change the host's resolver
        // through the bus instead of the test's file, so the test stays away.
        std::error_code error;
        const auto resolved = std::filesystem::canonical("/etc/resolv.conf", error);
        if (!error && resolved.string().starts_with("/run/systemd/resolve/")) {
            GTEST_SKIP() << "/etc/resolv.conf belongs to systemd-resolved here; the helper "
                            "would change the host's resolver, not the namespace's";
        }
        self_ = std::filesystem::read_symlink("/proc/self/exe", error).string();
        if (error || !test::passesOwnershipCheck(self_)) {
            GTEST_SKIP() << "the test executable is the helper's client and must be root-owned "
                            "and closed to group/other writes: "
                         << self_;
        }
        ASSERT_FALSE(dir_.path().empty());
        static int serial = 0;
        topology_ = std::make_unique<Topology>("qve" + std::to_string(::getpid()) + "-" +
                                               std::to_string(serial++));
        if (!topology_->up()) {
            GTEST_SKIP() << "the kernel refused the namespace topology (network namespaces, "
                            "veth pairs) of "
                         << kTopologyScript;
        }
        routesBefore_ = clientRoutes();
        resolvBefore_ = test::readFile(topology_->resolvConf());
        ASSERT_FALSE(resolvBefore_.empty());

        server_ = std::make_unique<tunnel_peer::testing::ServerProcess>(
            std::vector<std::string>{"--listen", std::string(kServer) + ":443", "--session-id",
                                     std::to_string(kSessionId), "--session-text", kSessionText,
                                     "--key", kKey, "--nonce", kNonce, "--tun", "qvtun0",
                                     "--tun-address", std::string(kServerInner) + "/30",
                                     "--control", controlPath_},
            std::vector<std::string>{ipTool(), "netns", "exec", topology_->server()});
        ASSERT_TRUE(server_->running()) << "the test tunnel server did not start";

        helper_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{ipTool(), "netns", "exec", topology_->client(), kHelper},
            std::vector<std::string>{"QUORVANE_HELPER_SOCKET=" + dir_.file("helper.sock"),
                                     "QUORVANE_HELPER_AUTHORIZED_CLIENT=" + self_,
                                     "QUORVANE_HELPER_RUNTIME_DIR=" + dir_.file("run"),
                                     "QUORVANE_HELPER_STATE_DIR=" + dir_.file("state")});
        ASSERT_TRUE(helper_->started());
        ASSERT_TRUE(waitFor([&] { return client_.connect(dir_.file("helper.sock")); }, 10s))
            << "the helper's socket did not appear";
        ASSERT_TRUE(client_.readWith("hello", 10s)) << "the helper did not accept this client";
    }

    void TearDown() override {
        client_.close();
        if (helper_)
            helper_->waitExit(15s);
        helper_.reset();  // kills it when still running
        server_.reset();
        topology_.reset();
    }

    SessionValues session(std::vector<std::string> routes) const {
        SessionValues values;
        values.server = kServer;
        values.ip = "10.77.0.2";
        values.cidr = std::string(kServerInner) + "/30";
        values.routes = std::move(routes);
        values.dns = "10.77.0.53,10.77.0.54";
        values.sessionId = kSessionId;
        values.sessionText = kSessionText;
        values.key = kKey;
        values.nonce = kNonce;
        values.username = "e2e-user@example.test";
        return values;
    }

    // The whole traffic, with 60,000 excluded networks (hosts of 100.64.0.0/10).
    SessionValues sessionWithManyExclusions() const {
        SessionValues values = session({"0.0.0.0/0"});
        for (uint32_t i = 0; i < 60000; ++i) {
            values.excludeRoutes.push_back("100." + std::to_string(64 + i / 65536) + "." +
                                           std::to_string(i / 256 % 256) + "." +
                                           std::to_string(i % 256) + "/32");
        }
        return values;
    }

    void connect(const SessionValues& values) { connect(connectDictionary(values)); }
    void connect(const nlohmann::json& dictionary) {
        ASSERT_TRUE(client_.send({{"call", "connect:"}, {"args", {dictionary}}}));
    }

    // The next count status codes, or fewer when they do not come within timeout. Progress
    // texts are kept for the failure messages.
    std::vector<int> statusCodes(size_t count, std::chrono::milliseconds timeout) {
        std::vector<int> codes;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (codes.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            const auto message = client_.read(left);
            if (!message)
                break;
            transcript_ += message->dump() + "\n";
            if (message->value("call", "") == "connectStaute:")
                codes.push_back((*message)["args"][0].get<int>());
        }
        return codes;
    }

    std::string clientRoutes() const {
        return captureProgram(
            {ipTool(), "-n", topology_->client(), "-4", "route", "show", "table", "main"});
    }
    bool clientRoutesContain(const std::string& text) const {
        return clientRoutes().find(text) != std::string::npos;
    }
    bool utunPresent() const {
        return runProgram({ipTool(), "-n", topology_->client(), "link", "show", "utun9"}) == 0;
    }
    // A few tries: the first echo may wait for neighbour discovery on the veth links. The
    // payload size is ping's -s; the packet may not be fragmented.
    bool ping(const std::string& target, int tries = 5, int payload = 56) const {
        for (int i = 0; i < tries; ++i) {
            if (runProgram(
                    {ipTool(), "netns", "exec", topology_->client(), "ping", "-n", "-q", "-M", "do",
                     "-s", std::to_string(payload), "-c", "1", "-W", "2", target},
                    10) == 0) {
                return true;
            }
            std::this_thread::sleep_for(300ms);
        }
        return false;
    }
    std::string serverStats() const {
        return tunnel_peer::testing::control_request(controlPath_, "stats");
    }
    // Closes this client's connection, the last one, and expects the helper to end with 0
    // within limit.
    void closeAndExpectExitWithin(std::chrono::milliseconds limit) {
        client_.close();
        const auto closed = std::chrono::steady_clock::now();
        const auto exitStatus = helper_->waitExit(120s);
        ASSERT_TRUE(exitStatus) << "the helper did not exit after its last client left";
        EXPECT_EQ(*exitStatus, 0);
        EXPECT_LE(std::chrono::steady_clock::now() - closed, limit);
    }
    // Everything the session changed in the client namespace is gone again.
    void expectNetworkAsBefore() {
        EXPECT_TRUE(waitFor([&] { return clientRoutes() == routesBefore_; }, 5s))
            << "before:\n"
            << routesBefore_ << "after:\n"
            << clientRoutes();
        EXPECT_EQ(test::readFile(topology_->resolvConf()), resolvBefore_);
        EXPECT_FALSE(utunPresent());
    }

    test::TempDir dir_;
    std::string self_;
    std::string controlPath_ = dir_.file("server.control");
    std::unique_ptr<Topology> topology_;
    std::unique_ptr<tunnel_peer::testing::ServerProcess> server_;
    std::unique_ptr<ChildProcess> helper_;
    test::TestClient client_;
    std::string routesBefore_;
    std::string resolvBefore_;
    std::string transcript_;
};

TEST_F(TunnelEndToEndTest, WholeTrafficCarriesPingsFollowsReconnectAndCleansUpWhenClientLeaves) {
    SessionValues values = session({"0.0.0.0/0"});
    values.excludeRoutes = {"198.51.100.0/24"};
    connect(values);
    ASSERT_EQ(statusCodes(2, 30s), (std::vector<int>{-1000, 1})) << transcript_;

    // The two halves through the tunnel, the server around it, the excluded network beside it.
    EXPECT_TRUE(waitFor([&] { return clientRoutesContain("198.51.100.0/24 via 192.0.2.1"); }, 5s))
        << clientRoutes();
    const std::string routes = clientRoutes();
    EXPECT_NE(routes.find("0.0.0.0/1 dev utun9"), std::string::npos) << routes;
    EXPECT_NE(routes.find("128.0.0.0/1 dev utun9"), std::string::npos) << routes;
    EXPECT_NE(routes.find(std::string(kServer) + " via " + kGateway), std::string::npos) << routes;
    const std::string resolv = test::readFile(topology_->resolvConf());
    EXPECT_NE(resolv.find("nameserver 10.77.0.53"), std::string::npos) << resolv;
    EXPECT_NE(resolv.find("nameserver 10.77.0.54"), std::string::npos) << resolv;

    // 10.78.0.1 lives only in the server's namespace, behind the tunnel server's TUN device.
    EXPECT_TRUE(ping(kBehindServer)) << transcript_;
    EXPECT_TRUE(ping(kServerInner));
    // The largest packet the tunnel's MTU of 1320 takes whole: 20 + 8 + 1292 bytes.
    EXPECT_TRUE(ping(kBehindServer, 3, 1292));
    EXPECT_GT(counter(serverStats(), "data_in"), 0) << serverStats();
    EXPECT_GT(counter(serverStats(), "data_out"), 0) << serverStats();
    // Inside the tunnel the server's namespace would drop it; it goes around, to the gateway.
    EXPECT_TRUE(ping(kGatewayFarSide));

    ASSERT_EQ(tunnel_peer::testing::control_request(controlPath_, "reconnect"), "ok");
    EXPECT_EQ(statusCodes(5, 15s), (std::vector<int>{6, -5, 0, -19, 3})) << transcript_;
    expectNetworkAsBefore();
    EXPECT_FALSE(ping(kBehindServer, 1));

    // What the application does after 3: the whole connect again.
    connect(values);
    ASSERT_EQ(statusCodes(2, 30s), (std::vector<int>{-1000, 1})) << transcript_;
    EXPECT_TRUE(ping(kBehindServer));

    // The client goes away: the watchdog takes everything down and the helper ends with 0.
    client_.close();
    const auto exitStatus = helper_->waitExit(20s);
    ASSERT_TRUE(exitStatus) << "the helper did not exit after its client left";
    EXPECT_EQ(*exitStatus, 0);
    expectNetworkAsBefore();
}

TEST_F(TunnelEndToEndTest, SplitTunnelCarriesOnlyItsVerifiedNetworks) {
    SessionValues values = session({"10.78.0.0/24"});
    values.disableRoutes = {"10.78.0.128/25"};
    connect(values);
    ASSERT_EQ(statusCodes(2, 30s), (std::vector<int>{-1000, 1})) << transcript_;

    EXPECT_TRUE(waitFor([&] { return clientRoutesContain("10.78.0.0/24 dev utun9"); }, 5s))
        << clientRoutes();
    const std::string routes = clientRoutes();
    EXPECT_NE(routes.find(std::string("default via ") + kGateway + " dev qvc0"), std::string::npos)
        << routes;
    EXPECT_EQ(routes.find("0.0.0.0/1"), std::string::npos) << routes;

    EXPECT_TRUE(ping(kBehindServer)) << transcript_;
    // Inside the routed network but in the disabled half: the filter drops it before sealing.
    const long dataBefore = counter(serverStats(), "data_in");
    EXPECT_FALSE(ping(kBehindServerDisabled, 1));
    EXPECT_EQ(counter(serverStats(), "data_in"), dataBefore) << serverStats();

    ASSERT_TRUE(client_.send({{"call", "disconnect"}}));
    EXPECT_EQ(statusCodes(3, 10s), (std::vector<int>{6, -5, 0})) << transcript_;
    expectNetworkAsBefore();
}

// Session values that no tunnel can work with are refused before anything is set up: no interface,
// no route, no DNS, not one datagram to the server; the helper names the field and stays usable.
TEST_F(TunnelEndToEndTest, UnworkableSessionValuesAreRefusedBeforeAnythingIsSetUp) {
    const SessionValues values = session({"0.0.0.0/0"});
    const struct {
        const char* what;
        const char* field;
        nlohmann::json value;  // null: the field is left out
        const char* log;
    } cases[] = {
        {"key of 5 bytes", "tKeyStr", "abcde",
         "invalid tKeyStr refused: 5 bytes; chacha20 needs 32"},
        {"no key", "tKeyStr", nullptr, "invalid tKeyStr refused: missing; chacha20 needs one"},
        {"nonce of 100 bytes", "nonce", std::string(100, 'n'),
         "invalid nonce refused: 100 bytes; chacha20 needs 12"},
        {"algorithm none", "algorithm", "none",
         "invalid algorithm refused: \"none\" is not chacha20"},
        {"loopback server",
         "pop",
         {{"CTN", "127.0.0.1"}},
         "invalid pop refused: \"127.0.0.1\" under \"CTN\" is not a routable unicast address"},
        {"server with a port",
         "pop",
         {{"CTN", std::string(kServer) + ":443"}},
         "is not a routable unicast address"},
        // A name would be looked up after the session's DNS is in place, which only the tunnel
        // reaches: the machine would be cut off until registration gives up.
        {"server host name",
         "pop",
         {{"CTN", "tunnel.example"}},
         "invalid pop refused: \"tunnel.example\" under \"CTN\" is not a routable unicast "
         "address"},
        {"server localhost",
         "pop",
         {{"CTN", "localhost"}},
         "invalid pop refused: \"localhost\" under \"CTN\" is not a routable unicast address"},
        {"server LOCALHOST.",
         "pop",
         {{"CTN", "LOCALHOST."}},
         "invalid pop refused: \"LOCALHOST.\" under \"CTN\" is not a routable unicast address"},
        {"server loopback",
         "pop",
         {{"CTN", "loopback"}},
         "invalid pop refused: \"loopback\" under \"CTN\" is not a routable unicast address"},
        {"link-local server",
         "pop",
         {{"CTN", "169.254.7.7"}},
         "invalid pop refused: \"169.254.7.7\" under \"CTN\" is not a routable unicast address"},
        {"IPv6 link-local server",
         "pop",
         {{"CTN", "fe80::1"}},
         "invalid pop refused: \"fe80::1\" under \"CTN\" is not a routable unicast address"},
        {"relay host name",
         "relay",
         {{"CTN", "relay.example"}},
         "invalid relay refused: \"relay.example\" under \"CTN\" is not a routable unicast "
         "address"},
        {"relay localhost",
         "relay",
         {{"CTN", "localhost"}},
         "invalid relay refused: \"localhost\" under \"CTN\" is not a routable unicast address"},
        {"link-local relay",
         "relay",
         {{"CTN", "169.254.7.7"}},
         "invalid relay refused: \"169.254.7.7\" under \"CTN\" is not a routable unicast "
         "address"},
        {"IPv6 link-local relay",
         "relay",
         {{"CTN", "fe80::1"}},
         "invalid relay refused: \"fe80::1\" under \"CTN\" is not a routable unicast address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json dictionary = connectDictionary(values);
        if (c.value.is_null())
            dictionary.erase(c.field);
        else
            dictionary[c.field] = c.value;
        transcript_.clear();
        connect(dictionary);
        EXPECT_EQ(statusCodes(4, 10s), (std::vector<int>{-4, 6, -5, 0})) << transcript_;
        // The transcript holds each message as JSON text.
        const std::string log = nlohmann::json(c.log).dump();
        EXPECT_NE(transcript_.find(log.substr(1, log.size() - 2)), std::string::npos)
            << transcript_;
        EXPECT_FALSE(utunPresent());
    }
    expectNetworkAsBefore();
    const std::string stats = serverStats();
    EXPECT_EQ(counter(stats, "registers"), 0) << stats;
    EXPECT_EQ(counter(stats, "disconnects"), 0) << stats;
    EXPECT_EQ(counter(stats, "malformed"), 0) << stats;

    connect(values);
    ASSERT_EQ(statusCodes(2, 30s), (std::vector<int>{-1000, 1})) << transcript_;
    EXPECT_TRUE(ping(kBehindServer)) << transcript_;
    ASSERT_TRUE(client_.send({{"call", "disconnect"}}));
    EXPECT_EQ(statusCodes(3, 10s), (std::vector<int>{6, -5, 0})) << transcript_;
    expectNetworkAsBefore();
}

// Two connections of the application: the newer asks the version and closes. The older keeps its
// tunnel and its answers; once it closes too, the watchdog takes everything down.
TEST_F(TunnelEndToEndTest, ANewerConnectionThatClosesLeavesTheOlderItsTunnel) {
    connect(session({"0.0.0.0/0"}));
    ASSERT_EQ(statusCodes(2, 30s), (std::vector<int>{-1000, 1})) << transcript_;
    {
        test::TestClient newer;
        ASSERT_TRUE(newer.connect(dir_.file("helper.sock")));
        ASSERT_TRUE(newer.readWith("hello", 10s));
        ASSERT_TRUE(newer.send({{"call", "getVersionwithReply:"}, {"id", 1}}));
        ASSERT_TRUE(newer.readWith("reply", 10s));
    }
    // Longer than the watchdog gives a client that is gone.
    std::this_thread::sleep_for(8s);
    ASSERT_TRUE(helper_->running()) << "the helper ended although a connection was left";
    EXPECT_TRUE(utunPresent());
    EXPECT_TRUE(ping(kBehindServer));
    ASSERT_TRUE(client_.send({{"call", "getVersionwithReply:"}, {"id", 2}}));
    const auto reply = client_.readWith("reply", 10s);
    EXPECT_TRUE(reply && (*reply)["reply"] == 2) << (reply ? reply->dump() : "no reply");
    // A renewed socket probes the server at once: its KeepaliveSuccess reaches this connection.
    ASSERT_TRUE(client_.send({{"call", "wakeup_notify"}}));
    EXPECT_EQ(statusCodes(1, 10s), (std::vector<int>{1})) << transcript_;

    closeAndExpectExitWithin(kExitAfterLastClient);
    expectNetworkAsBefore();
}

// 60,000 excluded networks are being added when the default gateway moves: the move of the
// session's routes waits behind the adds on the route queue, and the watchdog, which asked for
// it, still notices the client leaving on time. Nothing of the session is left afterwards.
TEST_F(TunnelEndToEndTest, AGatewayMoveBehindQueuedRoutesDoesNotDelayTheExit) {
    const SessionValues values = sessionWithManyExclusions();
    connect(values);
    ASSERT_EQ(statusCodes(1, 30s), (std::vector<int>{-1000})) << transcript_;
    ASSERT_EQ(runProgram({ipTool(), "-n", topology_->client(), "route", "replace", "default", "via",
                          "192.0.2.254", "dev", "qvc0"}),
              0);
    bool reported = false;
    for (int i = 0; i < 10 && !reported; ++i) {
        const auto codes = statusCodes(1, 10s);
        reported = !codes.empty() && codes.front() == -9;
    }
    ASSERT_TRUE(reported) << transcript_;

    closeAndExpectExitWithin(kExitAfterLastClient);
    // The session's routes are gone wherever they were moved; the gateway's move is undone here.
    EXPECT_EQ(clientRoutes().find("proto 211"), std::string::npos) << clientRoutes();
    runProgram({ipTool(), "-n", topology_->client(), "route", "replace", "default", "via", kGateway,
                "dev", "qvc0"});
    expectNetworkAsBefore();
}

// The session ends while 60,000 excluded networks are still being added: by stop, SIGTERM,
// the client leaving (the watchdog) or disconnect. Nothing is added once the tear-down starts,
// and when the helper reports 0 or exits, nothing of the session is left.
class TunnelEndsWhileAddingTest : public TunnelEndToEndTest,
                                  public ::testing::WithParamInterface<const char*> {};

TEST_P(TunnelEndsWhileAddingTest, LeavesNothingBehind) {
    const SessionValues values = sessionWithManyExclusions();
    connect(values);
    ASSERT_EQ(statusCodes(1, 30s), (std::vector<int>{-1000})) << transcript_;

    const std::string how = GetParam();
    if (how == "disconnect") {
        ASSERT_TRUE(client_.send({{"call", "disconnect"}}));
        const auto codes = statusCodes(4, 120s);
        ASSERT_FALSE(codes.empty()) << transcript_;
        EXPECT_EQ(codes.back(), 0) << transcript_;
        EXPECT_EQ(clientRoutes(), routesBefore_);
        std::this_thread::sleep_for(1s);  // a late add would show now
        expectNetworkAsBefore();
        return;
    }
    if (how == "stop") {
        ASSERT_TRUE(client_.send({{"call", "stop"}}));
    } else if (how == "SIGTERM") {
        ::kill(helper_->pid(), SIGTERM);
    } else {
        client_.close();
    }
    const auto exitStatus = helper_->waitExit(120s);
    ASSERT_TRUE(exitStatus) << "the helper did not exit";
    EXPECT_EQ(*exitStatus, 0);
    EXPECT_EQ(clientRoutes(), routesBefore_);
    expectNetworkAsBefore();
}

INSTANTIATE_TEST_SUITE_P(Exits, TunnelEndsWhileAddingTest,
                         ::testing::Values("stop", "SIGTERM", "client_leaves", "disconnect"));

}  // namespace
}  // namespace quorvane::e2e
