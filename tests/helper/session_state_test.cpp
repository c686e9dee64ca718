// The tunnel session's transitions on the virtual clock: status codes and signs in time order.
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../packet/test_support.h"
#include "common/manual_scheduler.h"
#include "helper/core/helper_tool.h"
#include "helper/session/udp_tunnel_session.h"
#include "helper_fakes.h"
#include "kx_lib_help.h"
#include "session_fakes.h"
#include "wire.h"

namespace quorvane::helper {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ElementsAreArray;
using testing::IsSubsetOf;

// Drives a HelperTool and its UdpTunnelSession through scripted user calls, server signs and
// network changes, and compares what comes out with exact, time-stamped event lists. A Harness
// wires both to fakes that write to one Timeline read from a virtual clock, so minutes of
// keepalives run without waiting. Parameterised suites cover the transitions, the choice of server
// and relay, and refused dictionaries. Single tests cover log texts, the cipher, and socket
// replacement, the last with a real read loop in real time. The KXLibHelp from shared() is used by
// each Harness, so its state outlives a single test.
constexpr uint64_t kSessionId = 42;

// A dictionary that connects as it stands; tests change one part of a copy. The ISP "ctn" selects
// the CTN entry of pop, and the empty relay sends the socket straight to it. The key has 32 bytes
// and the nonce 12, the sizes ChaCha20 takes. sessionIDStr must be the kSessionId that reply()
// signs its packets with.
json dictionary() {
    return json{{"pop", {{"CTN", "203.0.113.10"}, {"NODE", "203.0.113.99"}}},
                {"relay", json::object()},
                {"ipinfo", {{"ISP", "ctn"}}},
                {"dhcp", {{"ip", "10.8.0.2"}, {"cidr", "10.8.0.1/30"}}},
                {"sessionIDStr", std::to_string(kSessionId)},
                {"session", "text"},
                {"tKeyStr", "0123456789abcdef0123456789abcdef"},
                {"nonce", "0123456789ab"},
                {"algorithm", "chacha20"},
                {"username", "u"}};
}

// The session with fakes around it; the client is accepted at time 0, so the watchdog ticks at
// 0, 2000, 4000 ... ms.
struct Harness {
    // Members are built in the order of their declarations, whatever the order of this list: the
    // scheduler must be declared before the timeline, and the session before the tool that is
    // given it.
    Harness()
        : timeline(scheduler),
          setup(events),
          sockets(timeline),
          session(clients, scheduler, network, sockets, KXLibHelp::shared()),
          tool(scheduler, clients, session, setup, [](int) {}),
          client(std::make_shared<test::RecordingClient>(timeline)) {
        // Ties a failed interface opening to status -3, which appears as "0 code -3" in the case
        // where no unit can be had. It is set before the client is accepted, so it is in place for
        // whatever a test starts.
        network.onOpenFailed = [this] { clients.setUtunStatus(-3); };
        tool.acceptConnection(client);
    }

    // Hands the session a signed packet as if the server had sent it, at the current virtual time.
    // The call doesn't move the clock, so tests may also use it outside run().
    void reply(uint8_t code) { sockets.deliver(tunnel_peer::sign_packet(kSessionId, code)); }

    ManualScheduler scheduler;
    test::Timeline timeline;
    test::EventLog events;
    test::FakeNetworkSetup setup;
    ClientRegistry clients;
    test::FakeSessionNetwork network;
    test::FakeSocketFactory sockets;
    UdpTunnelSession session;
    HelperTool tool;
    std::shared_ptr<test::RecordingClient> client;
};

using Action = std::function<void(Harness&)>;

struct Step {
    // Virtual time counted from the start of the Harness, not from the previous step. Steps must
    // be listed in ascending order, because run() advances by the difference to the current time.
    int atMs;
    Action action;
};

// Runs the steps in time order (each after what is due at its time), then the clock to untilMs.
void run(Harness& h, const std::vector<Step>& steps, int untilMs) {
    for (const auto& step : steps) {
        // The difference turns an absolute time into an advance: with the clock at 600, a step at
        // 5000 advances by 4400 ms, and the timers due on the way fire before the action.
        h.scheduler.advance(std::chrono::milliseconds(step.atMs) - h.scheduler.now());
        step.action(h);
        // Work that the action queued for the present moment is run here, so that it is done
        // before the next step, even one with the same time.
        h.scheduler.runDue();
    }
    // Timers after the last step still need the clock to move. With kConnect as the only step,
    // this advance alone produces the Register retries and the final failure.
    h.scheduler.advance(std::chrono::milliseconds(untilMs) - h.scheduler.now());
}

// Inside this namespace the name hides the socket function connect() from sys/socket.h. Each call
// builds a new dictionary, so a second connect in one case starts from the same values as the
// first.
const Action connect = [](Harness& h) { h.tool.connect(dictionary()); };
// With a session up, the expected order is code 6, the Disconnect sign, code -5, code 0. A second
// call adds no events. It also cancels pending work: a disconnect at 6000 during a server
// reconnect begun at 5000 leaves out the codes -19 and 3 otherwise due at 8000.
const Action disconnect = [](Harness& h) { h.tool.disconnect(); };
// On a live session this replaces the socket and starts a series of its own. A wake at 10000 gives
// a 301 and an 11 Keepalive on send#2 at once, then 1001 Keepalives 3, 13 and 27 seconds after the
// wake, at 13000, 23000 and 37000. A disconnect ends the series, and a later connect must not
// revive it.
const Action wake = [](Harness& h) { h.tool.wakeup_notify(); };
// Brings code -1000 and the first Keepalive. That Keepalive sets the rhythm of the later ones:
// sent at 500, it is followed by others at 60500 and 120500.
const Action registered = [](Harness& h) { h.reply(tunnel_peer::sign::kRegisterSuccess); };
// Reports code 1 on each reply while connected, not just on the first. One reply is enough to end
// a heart check: the check starts at 120500, and a reply at 124000 removes the sends due at 126500
// and 129500 and the failure with -6.
const Action alive = [](Harness& h) { h.reply(tunnel_peer::sign::kKeepaliveSuccess); };
// Sends a Disconnect at once but tears down 3 seconds later: for a sign at 5000 the codes 6, -5
// and 0 come at 8000, followed by -19 and 3. The tear-down sends a second Disconnect unless the
// first was answered in between.
const Action serverReconnect = [](Harness& h) { h.reply(tunnel_peer::sign::kReconnect); };
// Its meaning depends on what came before. During the reconnect delay it spares the second
// Disconnect at 8000. After a user's disconnect it adds no events, and it must not end a session
// that is started later.
const Action disconnected = [](Harness& h) { h.reply(tunnel_peer::sign::kDisconnectSuccess); };
// The watch compares the current gateway with the reading before last, so one change is reported
// twice. With a change at 5000, the tick at 6000 compares with 2000 and the tick at 8000 with
// 4000, and both give -9. The tick at 10000 compares with 6000 and finds no difference. The
// gateway is captured by value because the action runs after this function has returned.
Action gatewayBecomes(std::string gateway) {
    return [gateway](Harness& h) { h.network.setPhysical(gateway); };
}

struct Case {
    // Also becomes the test's name through the suite's name generator. GoogleTest wants such names
    // unique within the suite and without spaces or punctuation.
    const char* name;
    std::vector<Step> steps;
    // Should lie beyond the last expected event, since the time after it proves silence. The
    // unanswered Register case ends at 10000 but runs to 12000, so a further retry in those two
    // seconds would fail it.
    int untilMs;
    // An entry holds the time in ms, then either "code" and the status, or the socket, numbered
    // from 1 in order of creation, with the number and name of the sign sent. In "10000 send#2 301
    // Keepalive" the second socket sends at 10 seconds.
    std::vector<std::string> expected;
    // Makes the fake network refuse an interface. The tear-down that follows at 0 comes before the
    // first Register, so it has no Disconnect, while the one at 10000 does.
    bool unitsTaken = false;
};

// GoogleTest finds this by the argument's namespace. Without it a Case would be shown as raw
// bytes, as it has no stream operator.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class SessionTransitions : public testing::TestWithParam<Case> {};

TEST_P(SessionTransitions, CodesAndSignsInOrder) {
    Harness h;
    // Must be set before the steps run, because the connect at time 0 already tries to open the
    // interface.
    h.network.unitsTaken = GetParam().unitsTaken;
    run(h, GetParam().steps, GetParam().untilMs);
    // The match is exact in content, order and length, so an extra send or a repeated code fails
    // just as a missing one does. This is how the cases about earlier sessions show that old
    // timers do nothing.
    EXPECT_THAT(h.timeline.events(), ElementsAreArray(GetParam().expected));
}

// The opening every connected case shares: Register, RegisterSuccess at 500 ms with the first
// Keepalive, its KeepaliveSuccess at 600 ms.
std::vector<std::string> connected(std::vector<std::string> rest) {
    // Valid only for cases whose steps begin with kConnect, kRegistered and kAlive, as the times
    // 0, 500 and 600 come from those. Code 1 appears with the first KeepaliveSuccess, not with the
    // registration.
    std::vector<std::string> events{"0 send#1 10 Register", "500 code -1000",
                                    "500 send#1 11 Keepalive", "600 code 1"};
    events.insert(events.end(), rest.begin(), rest.end());
    return events;
}

// Copies the action when the program starts. Namespace-scope objects in one source file are
// initialised from top to bottom, so the actions must stay above these steps, or an empty function
// would be copied.
const Step kConnect{0, connect};
const Step kRegistered{500, registered};
const Step kAlive{600, alive};

// Register waits grow by a second each time: sends at 0, 1000, 3000 and 6000, then code -1 at
// 10000. A connect at 2500 after a disconnect has its own schedule, 3500, 5500, 8500 and 12500,
// and nothing may appear at the old session's 3000, 6000 or 10000. A silent server is noticed at
// the second regular Keepalive, 120500: four 301 sends 3 seconds apart end in code -6 at 129500.
// The interface checks at 60500 report -11 or -10, yet the Keepalive still goes out.
INSTANTIATE_TEST_SUITE_P(
    Session, SessionTransitions,
    testing::Values(
        Case{"ServerNeverAnswersRegister",
             {kConnect},
             12000,
             {"0 send#1 10 Register", "1000 send#1 10 Register", "3000 send#1 10 Register",
              "6000 send#1 10 Register", "10000 code -1", "10000 code 6",
              "10000 send#1 12 Disconnect", "10000 code -5", "10000 code 0"}},
        Case{"KeepaliveEverySixtySecondsAndEachReplyConnects",
             {kConnect, kRegistered, kAlive, {60600, alive}},
             61000,
             connected({"60500 send#1 11 Keepalive", "60600 code 1"})},
        Case{"UnansweredKeepaliveStartsTheHeartCheckWhichFails",
             {kConnect, kRegistered, kAlive},
             131000,
             connected({"60500 send#1 11 Keepalive", "120500 send#1 301 Keepalive",
                        "120500 send#1 11 Keepalive", "123500 send#1 301 Keepalive",
                        "126500 send#1 301 Keepalive", "129500 send#1 301 Keepalive",
                        "129500 code -6", "129500 code 6", "129500 send#1 12 Disconnect",
                        "129500 code -5", "129500 code 0"})},
        Case{"OneReplyDuringTheHeartCheckEndsIt",
             {kConnect, kRegistered, kAlive, {124000, alive}},
             131000,
             connected({"60500 send#1 11 Keepalive", "120500 send#1 301 Keepalive",
                        "120500 send#1 11 Keepalive", "123500 send#1 301 Keepalive",
                        "124000 code 1"})},
        Case{"ServerReconnect",
             {kConnect, kRegistered, kAlive, {5000, serverReconnect}},
             9000,
             connected({"5000 send#1 12 Disconnect", "8000 code 6", "8000 send#1 12 Disconnect",
                        "8000 code -5", "8000 code 0", "8000 code -19", "8000 code 3"})},
        Case{"ServerReconnectAnsweredByDisconnectSuccess",
             {kConnect, kRegistered, kAlive, {5000, serverReconnect}, {5100, disconnected}},
             9000,
             connected({"5000 send#1 12 Disconnect", "8000 code 6", "8000 code -5", "8000 code 0",
                        "8000 code -19", "8000 code 3"})},
        Case{"UserDisconnectDuringTheReconnectDelayEndsIt",
             {kConnect, kRegistered, kAlive, {5000, serverReconnect}, {6000, disconnect}},
             9000,
             connected({"5000 send#1 12 Disconnect", "6000 code 6", "6000 send#1 12 Disconnect",
                        "6000 code -5", "6000 code 0"})},
        Case{
            "DisconnectTwiceAndSignsAfterItChangeNothing",
            {kConnect,
             kRegistered,
             kAlive,
             {2000, disconnect},
             {3000, disconnect},
             {4000, alive},
             {4100, disconnected},
             {4200, registered}},
            12000,
            connected({"2000 code 6", "2000 send#1 12 Disconnect", "2000 code -5", "2000 code 0"})},
        Case{"DisconnectDuringRegistrationStopsIt",
             {kConnect, {2000, disconnect}},
             12000,
             {"0 send#1 10 Register", "1000 send#1 10 Register", "2000 code 6",
              "2000 send#1 12 Disconnect", "2000 code -5", "2000 code 0"}},
        Case{"RegisterChecksOfAnEarlierSessionDoNothing",
             {kConnect, {2000, disconnect}, {2500, connect}},
             13000,
             {"0 send#1 10 Register", "1000 send#1 10 Register", "2000 code 6",
              "2000 send#1 12 Disconnect", "2000 code -5", "2000 code 0", "2500 send#2 10 Register",
              "3500 send#2 10 Register", "5500 send#2 10 Register", "8500 send#2 10 Register",
              "12500 code -1", "12500 code 6", "12500 send#2 12 Disconnect", "12500 code -5",
              "12500 code 0"}},
        Case{"HeartCheckOfAnEarlierSessionDoesNothing",
             {kConnect, kRegistered, kAlive, {121000, disconnect}, {122000, connect}},
             131000,
             connected({"60500 send#1 11 Keepalive", "120500 send#1 301 Keepalive",
                        "120500 send#1 11 Keepalive", "121000 code 6",
                        "121000 send#1 12 Disconnect", "121000 code -5", "121000 code 0",
                        "122000 send#2 10 Register", "123000 send#2 10 Register",
                        "125000 send#2 10 Register", "128000 send#2 10 Register"})},
        Case{"WakeSeriesOfAnEarlierSessionDoesNothing",
             {kConnect,
              kRegistered,
              kAlive,
              {10000, wake},
              {10100, alive},
              {11000, disconnect},
              {12000, connect},
              {12100, registered},
              {12200, alive}},
             40000,
             connected({"10000 send#2 301 Keepalive", "10000 send#2 11 Keepalive", "10100 code 1",
                        "11000 code 6", "11000 send#2 12 Disconnect", "11000 code -5",
                        "11000 code 0", "12000 send#3 10 Register", "12100 code -1000",
                        "12100 send#3 11 Keepalive", "12200 code 1"})},
        Case{"StaleDisconnectSuccessDoesNotEndTheNextSession",
             {kConnect,
              kRegistered,
              {2000, disconnect},
              {2100, disconnected},
              {3000, connect},
              {3100, registered}},
             3200,
             {"0 send#1 10 Register", "500 code -1000", "500 send#1 11 Keepalive", "2000 code 6",
              "2000 send#1 12 Disconnect", "2000 code -5", "2000 code 0", "3000 send#2 10 Register",
              "3100 code -1000", "3100 send#2 11 Keepalive"}},
        Case{"EmptyDictionary",
             {{0, [](Harness& h) { h.tool.connect(json()); }}},
             12000,
             {"0 code -4", "0 code 6", "0 code -5", "0 code 0"}},
        Case{"NoUtunUnitTearsDownAndRegistrationGoesOn",
             {kConnect},
             11000,
             {"0 code -3", "0 code 6", "0 code -5", "0 code 0", "0 send#1 10 Register",
              "1000 send#1 10 Register", "3000 send#1 10 Register", "6000 send#1 10 Register",
              "10000 code -1", "10000 code 6", "10000 send#1 12 Disconnect", "10000 code -5",
              "10000 code 0"},
             true},
        Case{"WakeRenewsTheSocketProbesAndSendsWakeKeepalives",
             {kConnect, kRegistered, kAlive, {10000, wake}, {10100, alive}},
             40000,
             connected({"10000 send#2 301 Keepalive", "10000 send#2 11 Keepalive", "10100 code 1",
                        "13000 send#2 1001 Keepalive", "23000 send#2 1001 Keepalive",
                        "37000 send#2 1001 Keepalive"})},
        Case{
            "WakeAfterDisconnectSendsNothing",
            {kConnect, kRegistered, kAlive, {2000, disconnect}, {3000, wake}},
            70000,
            connected({"2000 code 6", "2000 send#1 12 Disconnect", "2000 code -5", "2000 code 0"})},
        Case{"GatewayChangeIsReportedOnTwoTicks",
             {kConnect, kRegistered, kAlive, {5000, gatewayBecomes("192.168.1.254")}},
             11000,
             connected({"6000 code -9", "8000 code -9"})},
        Case{"GatewayThatReturnsAfterFailedReadingsIsAChange",
             {kConnect,
              kRegistered,
              kAlive,
              {11000, gatewayBecomes("")},
              {15000, gatewayBecomes("192.168.1.1")}},
             21000,
             connected({"16000 code -9", "18000 code -9"})},
        Case{"NetworkNotifyArmsTheWatchWithoutASession",
             {{0, [](Harness& h) { h.tool.network_notify(); }},
              {5000, gatewayBecomes("192.168.1.254")}},
             11000,
             {"6000 code -9", "8000 code -9"}},
        Case{"KeepaliveTickFindsTheInterfaceGone",
             {kConnect,
              kRegistered,
              kAlive,
              {30000, [](Harness& h) { h.network.interfaceExists = false; }}},
             61000,
             connected({"60500 code -11", "60500 send#1 11 Keepalive"})},
        Case{"KeepaliveTickFindsNoUnitRecorded",
             {kConnect, kRegistered, kAlive, {30000, [](Harness& h) { h.network.setUtunNum(0); }}},
             61000,
             connected({"60500 code -10", "60500 send#1 11 Keepalive"})}),
    [](const testing::TestParamInfo<Case>& test) { return std::string(test.param.name); });

TEST(SessionTexts, HeartCheckReconnectAndDisconnectSuccessTexts) {
    Harness h;
    // One run passes through each state whose texts are wanted: the reply at 124000 ends the heart
    // check begun at 120500, and the Reconnect at 130000 is answered within its 3-second delay.
    // The clock goes on to 134000 so that the tear-down and reconnect of 133000 are logged too.
    run(h,
        {kConnect,
         kRegistered,
         kAlive,
         {124000, alive},
         {130000, serverReconnect},
         {130100, disconnected}},
        134000);
    const auto texts = h.client->texts();
    // Other log lines and any order are allowed, but each expected text needs a log line of its
    // own. The figures in the Keepalive text follow from the steps: the second send at 60.50 s
    // minus the only reply at 0.60 s gives 59.90, and 2 sends minus 1 reply gives 1.
    EXPECT_THAT(
        (std::vector<std::string>{
            "helper 开始处理====connect", "helper 开始处理====connect, open_utun_anyway",
            "helper 开始处理====connect, sock_read", "helper 开始处理====connect, 配置 utun socket",
            "helper 开始处理====connect, 发送信令", "信令session=0, 内容为 RegisterSuccess",
            "定时心跳触发", "信令session=0, 内容为 KeepaliveSuccess",
            "开始心跳处理, (间隔时间=59.90), (间隔次数=1), 发送时间:60.50, 接收时间:0.60, "
            "发送次数:2, 接收次数:1",
            "心跳进程 超过 1 分钟, 执行 9 秒 3 次, 进行心跳连接测试", "9秒3次检测通过",
            "信令session=0, 内容为 Reconnect", "Reconnect.放弃处理心跳",
            "DisconnectSuccess.放弃处理心跳", "disconnect.放弃处理心跳",
            "reconnect 进行断开重连==="}),
        IsSubsetOf(texts));
    // Keeps the loop from passing without having checked anything, should the DisconnectSuccess
    // line be absent from the logs.
    bool explained = false;
    for (const auto& log : h.client->logs()) {
        if (log.value("msg", "") == "信令session=0, 内容为 DisconnectSuccess") {
            // The key includes its colon. A log line without this field yields the default text
            // and fails the comparison instead of throwing.
            EXPECT_EQ(log.value("解释:", ""), "重连发出的 DisconnectSuccess");
            explained = true;
        }
    }
    EXPECT_TRUE(explained);
}

TEST(SessionTexts, GatewayWatchTexts) {
    Harness h;
    run(h, {kConnect, kRegistered, {3000, gatewayBecomes("")}, {5000, gatewayBecomes("10.0.0.1")}},
        6500);
    EXPECT_THAT((std::vector<std::string>{
                    "获取网关成功, 上上次=192.168.1.1  上次=192.168.1.1, 现在=192.168.1.1",
                    "上上次 和 现在一样. 不做处理", "获取当前网关失败. 等网关恢复后. 进行重连.",
                    "获取网关成功, 上上次=192.168.1.1  上次=获取失败, 现在=10.0.0.1",
                    "上上次 和 现在不一样. 执行重连"}),
                IsSubsetOf(h.client->texts()));
}

// Without a relay socketHost and frameHost are equal. With one, the datagrams go to the relay
// while the frames still name the chosen server, so the two must be checked apart.
struct ChoiceCase {
    const char* name;
    json pop;
    json relay;
    // Matched against the pop keys in upper case, so "cmn" finds CMN. An unknown provider falls
    // back to CTN, and without CTN to the first entry. nlohmann::json keeps object keys sorted, so
    // "first" is by key, here AAA. NODE is passed over even when the provider is "node".
    std::string isp;
    std::string socketHost;  // where the socket goes
    std::string frameHost;   // the server the relay frames name
    bool relayOn;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class ServerChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ServerChoice, SocketAndFrameDestinations) {
    Harness h;
    json dic = dictionary();
    dic["pop"] = GetParam().pop;
    dic["relay"] = GetParam().relay;
    dic["ipinfo"] = {{"ISP", GetParam().isp}};
    // The socket is made within this call, so the clock need not be advanced before the checks.
    h.tool.connect(dic);
    // An assertion that stops the test, because the next line reads element 0.
    ASSERT_EQ(h.sockets.hosts.size(), 1u);
    EXPECT_EQ(h.sockets.hosts[0], GetParam().socketHost + ":443");
    EXPECT_EQ(KXLibHelp::shared().host(), GetParam().frameHost);
    EXPECT_EQ(KXLibHelp::shared().port(), 443);
    EXPECT_EQ(KXLibHelp::shared().is_relay(), GetParam().relayOn);
}

INSTANTIATE_TEST_SUITE_P(Session, ServerChoice,
                         testing::Values(ChoiceCase{"ProviderInUpperCase",
                                                    {{"CTN", "192.0.2.1"}, {"CMN", "192.0.2.2"}},
                                                    json::object(),
                                                    "cmn",
                                                    "192.0.2.2",
                                                    "192.0.2.2",
                                                    false},
                                         ChoiceCase{"CtnWhenTheProviderHasNone",
                                                    {{"CTN", "192.0.2.1"}, {"CUN", "192.0.2.3"}},
                                                    json::object(),
                                                    "xyz",
                                                    "192.0.2.1",
                                                    "192.0.2.1",
                                                    false},
                                         ChoiceCase{"FirstEntryWithNeitherAndNodeIsNoServer",
                                                    {{"AAA", "192.0.2.4"}, {"NODE", "192.0.2.9"}},
                                                    json::object(),
                                                    "node",
                                                    "192.0.2.4",
                                                    "192.0.2.4",
                                                    false},
                                         ChoiceCase{"RelayCarriesTheSocketAndFramesNameTheServer",
                                                    {{"CTN", "192.0.2.1"}},
                                                    {{"CTN", "198.51.100.7"}},
                                                    "ctn",
                                                    "198.51.100.7",
                                                    "192.0.2.1",
                                                    true}),
                         [](const testing::TestParamInfo<ChoiceCase>& test) {
                             return std::string(test.param.name);
                         });

struct RefusalCase {
    const char* name;
    // Applied to a dictionary that would otherwise connect, so that the refusal can only come from
    // this one change.
    std::function<void(json&)> change;
    const char* field;  // the field the log names
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class SessionRefusal : public testing::TestWithParam<RefusalCase> {};

// Values no session can work with end the connect with -4 and the tear-down's codes before
// anything is set up: no interface, no socket, not one datagram, and a log line naming the field.
TEST_P(SessionRefusal, EndsWithConfigErrorBeforeAnythingIsSetUp) {
    Harness h;
    json dic = dictionary();
    GetParam().change(dic);
    // The lambda may hold dic by reference because run() calls it before returning. Going on to
    // 12000 covers the whole Register series, which would end at 10000, so a session started by
    // mistake would show up.
    run(h, {{0, [&dic](Harness& harness) { harness.tool.connect(dic); }}}, 12000);
    EXPECT_THAT(h.timeline.events(),
                ElementsAreArray({"0 code -4", "0 code 6", "0 code -5", "0 code 0"}));
    EXPECT_EQ(h.network.opens, 0);
    EXPECT_TRUE(h.sockets.sockets.empty());
    const auto texts = h.client->texts();
    // Only the start of the line is compared, up to "refused: ", so the reason after it can be
    // reworded without breaking the test.
    const std::string named = std::string("invalid ") + GetParam().field + " refused: ";
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
        return text.starts_with(named);
    })) << named;
}

// The value is copied into the returned function, but of the key only the pointer is, so it must
// be a string literal or something that lives as long.
std::function<void(json&)> withEntry(const char* key, json value) {
    return [key, value](json& dic) { dic[key] = value; };
}

// Keys of 5 and 200 bytes lie on either side of the accepted 32, and nonces of 3 and 100 on either
// side of 12. Servers must be plain addresses: names, an address with a port and nested objects
// are refused, as are loopback, unspecified, broadcast, multicast and link-local ones. A relay is
// tried with three of these and logged under its own field.
INSTANTIATE_TEST_SUITE_P(
    Session, SessionRefusal,
    testing::Values(
        RefusalCase{"KeyOf5Bytes", withEntry("tKeyStr", "abcde"), "tKeyStr"},
        RefusalCase{"KeyOf200Bytes", withEntry("tKeyStr", std::string(200, 'k')), "tKeyStr"},
        RefusalCase{"EmptyKey", withEntry("tKeyStr", ""), "tKeyStr"},
        RefusalCase{"NoKey", [](json& dic) { dic.erase("tKeyStr"); }, "tKeyStr"},
        RefusalCase{"NonceOf3Bytes", withEntry("nonce", "abc"), "nonce"},
        RefusalCase{"NonceOf100Bytes", withEntry("nonce", std::string(100, 'n')), "nonce"},
        RefusalCase{"EmptyNonce", withEntry("nonce", ""), "nonce"},
        RefusalCase{"AlgorithmNone", withEntry("algorithm", "none"), "algorithm"},
        RefusalCase{"LoopbackServer", withEntry("pop", {{"CTN", "127.0.0.1"}}), "pop"},
        RefusalCase{"AnyAddressServer", withEntry("pop", {{"CTN", "0.0.0.0"}}), "pop"},
        RefusalCase{"BroadcastServer", withEntry("pop", {{"CTN", "255.255.255.255"}}), "pop"},
        RefusalCase{"MulticastServer", withEntry("pop", {{"CTN", "224.0.0.1"}}), "pop"},
        RefusalCase{"ServerWithAPort", withEntry("pop", {{"CTN", "203.0.113.10:443"}}), "pop"},
        RefusalCase{"ServerIsAnObject", withEntry("pop", {{"CTN", {{"ip", "203.0.113.10"}}}}),
                    "pop"},
        RefusalCase{"NoServerAtAll", withEntry("pop", json::object()), "pop"},
        RefusalCase{"HostNameServer", withEntry("pop", {{"CTN", "tunnel.example"}}), "pop"},
        RefusalCase{"LocalhostServer", withEntry("pop", {{"CTN", "localhost"}}), "pop"},
        RefusalCase{"LinkLocalServer", withEntry("pop", {{"CTN", "169.254.1.1"}}), "pop"},
        RefusalCase{"LinkLocalIpv6Server", withEntry("pop", {{"CTN", "fe80::1"}}), "pop"},
        RefusalCase{"LoopbackRelay", withEntry("relay", {{"CTN", "127.0.0.1"}}), "relay"},
        RefusalCase{"HostNameRelay", withEntry("relay", {{"CTN", "relay.example"}}), "relay"},
        RefusalCase{"LinkLocalRelay", withEntry("relay", {{"CTN", "169.254.1.1"}}), "relay"}),
    [](const testing::TestParamInfo<RefusalCase>& test) { return std::string(test.param.name); });

// A refused connect after a session with a cipher leaves that cipher unused, and a session
// without a cipher seals and opens nothing with it, also when its dictionary has no key.
TEST(SessionCipher, AnEarlierSessionsCipherIsNeverUsedForTheNext) {
    Harness h;
    run(h, {kConnect, kRegistered, kAlive, {2000, disconnect}}, 3000);
    // Disconnecting leaves the cipher set in the shared KXLibHelp. The test depends on this: there
    // must be an old cipher left over for the next connects to ignore.
    ASSERT_TRUE(KXLibHelp::shared().isNeedEncrypt());
    ASSERT_EQ(h.sockets.sockets.size(), 1u);

    json keyless = dictionary();
    keyless.erase("tKeyStr");
    h.tool.connect(keyless);
    // Both counts still stem from the first session, which shows that the refused connect made no
    // socket and opened no interface.
    EXPECT_EQ(h.sockets.sockets.size(), 1u);
    EXPECT_EQ(h.network.opens, 1);

    json clear = keyless;
    // This text selects a session without a cipher, and then a missing key is no reason for
    // refusal. It differs from "none", which the refusal cases expect to be rejected.
    clear["algorithm"] = "null";
    h.tool.connect(clear);
    ASSERT_EQ(h.sockets.sockets.size(), 2u);
    EXPECT_FALSE(KXLibHelp::shared().isNeedEncrypt());
    EXPECT_FALSE(KXLibHelp::shared().isNeedDencrypt());
    const auto packet = packet_test::ipv4_packet(packet_test::ip(10, 1, 2, 3), 60);
    EXPECT_EQ(KXLibHelp::shared().kx_encrypt_buf(packet), packet);
    const auto events = h.timeline.events();
    // The last five events are the refused connect's four codes and the clear session's first
    // Register. All carry 3000, as the clock has stood still since run(), and send#2 confirms that
    // the refused connect used up no socket number.
    EXPECT_THAT(std::vector<std::string>(events.end() - 5, events.end()),
                ElementsAreArray({"3000 code -4", "3000 code 6", "3000 code -5", "3000 code 0",
                                  "3000 send#2 10 Register"}));
    h.tool.disconnect();
}

TEST(SessionSocket, ResetSocketClosesTheGivenOneAndMakesAConnectedOne) {
    Harness h;
    connect(h);
    ASSERT_EQ(h.sockets.sockets.size(), 1u);
    // With no socket given there is none to close, so this only adds one. The factory's list is
    // then: 0 the session's own, 1 this one, 2 the one that replaces it below.
    const auto made = h.session.resetSocket(nullptr, "192.0.2.7", 8443);
    const auto again = h.session.resetSocket(made, "192.0.2.8", 443);
    ASSERT_EQ(h.sockets.sockets.size(), 3u);
    EXPECT_EQ(h.sockets.hosts[1], "192.0.2.7:8443");
    EXPECT_EQ(h.sockets.hosts[2], "192.0.2.8:443");
    EXPECT_TRUE(h.sockets.sockets[1]->closed());   // the given one
    EXPECT_FALSE(h.sockets.sockets[0]->closed());  // the session's own is left alone
    EXPECT_EQ(again, h.sockets.sockets[2]);
    // The new socket delivers into the session.
    registered(h);
    EXPECT_THAT(h.timeline.events(), testing::Contains("0 code -1000"));
}

// The read loop's packets follow a replaced socket at once, on the new one, and the loop lets go
// of the replaced one; the replacement's signalling and the data share the one send path.
TEST(SessionSocketHandOver, DataFollowsAReplacedSocket) {
    Harness h;
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so one send() on pair[1] arrives as one read, as a
    // packet from a tunnel device would. The device gets pair[0].
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    h.network.makeDevice = [&](int unit) {
        return std::make_shared<net::UtunDevice>(pair[0], eventfd(0, EFD_CLOEXEC), unit);
    };
    auto routed = dictionary();
    routed["routes"] = {"10.0.0.0/8"};
    routed["rkey"] = packet_test::list_tag("u", "10.0.0.0/8");
    routed["disableroutes"] = json::array();
    routed["dkey"] = packet_test::list_tag("u", "");
    h.tool.connect(routed);
    h.reply(tunnel_peer::sign::kRegisterSuccess);
    h.reply(tunnel_peer::sign::kKeepaliveSuccess);
    // The signs were delivered directly at time 0. Status 1 confirms that the session is connected
    // before any data is written to the device.
    ASSERT_EQ(h.clients.utunStatus(), 1);

    // Four bytes precede the IP packet, as on a Linux tun device with packet information: two for
    // flags and two for the protocol, here 0x0800 for IPv4.
    std::vector<uint8_t> read{0, 0, 8, 0};
    const auto packet = packet_test::ipv4_packet(packet_test::ip(10, 1, 2, 3), 200);
    read.insert(read.end(), packet.begin(), packet.end());
    const auto dataSends = [&h](const std::string& socket) {
        const auto events = h.timeline.events();
        return std::count_if(events.begin(), events.end(), [&](const std::string& event) {
            // Data appears in the timeline under the number 99, which sets it apart from signs.
            // The space after the socket's name keeps "send#1" from matching "send#10".
            return event.find(socket + " 99 ") != std::string::npos;
        });
    };
    // The wanted number is the socket's total so far, not an increase, which is why the second
    // packet on send#2 asks for 2. Reading happens on another thread in real time, so this polls
    // for up to 10 seconds instead of advancing the virtual clock. The final comparison also fails
    // if too many were sent.
    const auto readAndWait = [&](const std::string& socket, long wanted) {
        EXPECT_EQ(::send(pair[1], read.data(), read.size(), 0), static_cast<ssize_t>(read.size()));
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (dataSends(socket) < wanted && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        return dataSends(socket) == wanted;
    };

    ASSERT_TRUE(readAndWait("send#1", 1));
    h.session.reset_udp();
    ASSERT_EQ(h.sockets.sockets.size(), 2u);
    EXPECT_TRUE(h.sockets.sockets[0]->closed());
    std::weak_ptr<test::FakeSocket> replaced = h.sockets.sockets[0];
    // Drops the fake factory's own reference, so that the weak pointer shows whether anyone else
    // still holds the socket. This has to happen before the next packet, while the loop has not
    // yet moved on.
    h.sockets.sockets[0].reset();
    EXPECT_FALSE(replaced.expired());  // the read loop still holds it

    ASSERT_TRUE(readAndWait("send#2", 1));
    // One packet is enough for the loop to take up the new socket and release the old one, whose
    // last reference is then gone.
    EXPECT_TRUE(replaced.expired());
    ASSERT_TRUE(readAndWait("send#2", 2));
    EXPECT_EQ(dataSends("send#1"), 1);

    // Ends the session before the far end of the pair is closed, so that the read loop doesn't
    // meet an end of file while connected.
    h.tool.disconnect();
    ::close(pair[1]);
}

}  // namespace
}  // namespace quorvane::helper
