// The data path through the real UDP socket, in a network namespace of the test's own: packets
// from the interface (a packet socket pair standing in for it) to a tunnel server on the
// namespace's own unicast address (port 443), and datagrams from a server back to the interface.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "../packet/test_support.h"
#include "common/asio_scheduler.h"
#include "helper/core/helper_tool.h"
#include "helper/session/tunnel_udp_socket.h"
#include "helper/session/udp_tunnel_session.h"
#include "helper/session/utun_read_loop.h"
#include "helper_fakes.h"
#include "kx_lib_help.h"
#include "netns_sandbox.h"
#include "server_process.h"
#include "session_cipher.h"
#include "session_fakes.h"
#include "wire.h"

namespace quorvane::helper {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using packet_test::ip;
using packet_test::ipv4_packet;
using packet_test::list_tag;

constexpr uint64_t kSessionId = 42;
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kNonce = "0123456789ab";
const std::string kRoutes = "10.20.0.0/16";
const std::string kDisabled = "10.20.9.0/24";
const std::vector<uint8_t> kPrefix{0x00, 0x00, 0x08, 0x00};
// The servers' address, held by the namespace's loopback interface: a session never goes to a
// loopback address.
constexpr const char* kServer = "198.51.100.10";

json dictionary(json pop, json relay) {
    return json{{"pop", std::move(pop)},
                {"relay", std::move(relay)},
                {"ipinfo", {{"ISP", "CTN"}}},
                {"sessionIDStr", std::to_string(kSessionId)},
                {"session", "text"},
                {"tKeyStr", kKey},
                {"nonce", kNonce},
                {"algorithm", "chacha20"},
                {"username", "u"},
                {"routes", {kRoutes}},
                {"rkey", list_tag("u", kRoutes)},
                {"disableroutes", {kDisabled}},
                {"dkey", list_tag("u", kDisabled)}};
}

// The application's end: waits for status codes.
class WaitingClient final : public ClientChannel {
 public:
    void send(const json& message) override {
        if (message.value("call", "") != "connectStaute:")
            return;
        std::lock_guard lock(mutex_);
        codes_.push_back(message["args"][0]);
        changed_.notify_all();
    }
    bool isOpen() const override { return true; }
    void close() override {}
    bool waitSent(std::chrono::milliseconds) override { return true; }
    bool waitFor(int64_t code, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
        });
    }

 private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int64_t> codes_;
};

// The session on the real scheduler and socket; the interface is one end of a packet socket
// pair, the test holds the other (the kernel's side).
struct LiveSession {
    LiveSession()
        : sockets(scheduler, KXLibHelp::shared()),
          session(clients, scheduler, network, sockets, KXLibHelp::shared()),
          tool(scheduler, clients, session, setup, [](int) {}) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
            kernelSide = pair[1];
            const int interfaceSide = pair[0];
            network.makeDevice = [interfaceSide](int unit) {
                return std::make_shared<net::UtunDevice>(interfaceSide, eventfd(0, EFD_CLOEXEC),
                                                         unit);
            };
        }
        tool.acceptConnection(client);
    }
    // Connected as the read loop sees it: the helper stores a code just after sending it.
    bool waitConnected() {
        if (!client->waitFor(1))
            return false;
        for (int i = 0; i < 500 && clients.utunStatus() != 1; ++i)
            std::this_thread::sleep_for(10ms);
        return clients.utunStatus() == 1;
    }
    ~LiveSession() {
        session.disconnect();
        scheduler.shutdown();
        if (kernelSide >= 0)
            ::close(kernelSide);
    }

    // Writes one packet as the interface delivers it: the 4-byte prefix, then the packet.
    void fromInterface(const std::vector<uint8_t>& packet) const {
        std::vector<uint8_t> read = kPrefix;
        read.insert(read.end(), packet.begin(), packet.end());
        [[maybe_unused]] const auto sent = ::send(kernelSide, read.data(), read.size(), 0);
    }
    // Waits until the read loop has taken every packet written so far.
    bool waitInterfaceRead() const {
        int queued = 0;
        for (int i = 0; i < 500; ++i) {
            if (::ioctl(kernelSide, SIOCOUTQ, &queued) == 0 && queued == 0)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The next packet written to the interface; empty when none comes or the interface closed.
    std::vector<uint8_t> toInterface(int timeoutMs = 5000) const {
        pollfd ready{kernelSide, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) != 1)
            return {};
        std::vector<uint8_t> packet(70000);
        const ssize_t n = ::recv(kernelSide, packet.data(), packet.size(), 0);
        packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return packet;
    }

    AsioScheduler scheduler{2};
    test::EventLog events;
    test::FakeNetworkSetup setup{events};
    ClientRegistry clients;
    test::FakeSessionNetwork network;
    TunnelUdpSocketFactory sockets;
    UdpTunnelSession session;
    HelperTool tool;
    std::shared_ptr<WaitingClient> client = std::make_shared<WaitingClient>();
    int kernelSide = -1;
};

// Inside a fresh network namespace with loopback up and holding kServer; skipped where the
// kernel refuses.
void inNamespace(const std::function<void()>& body) {
    const auto result = test::runInNetns(
        [&] {
            if (test::runProgram({test::ipTool(), "link", "set", "lo", "up"}) != 0 ||
                test::runProgram({test::ipTool(), "address", "add", std::string(kServer) + "/32",
                                  "dev", "lo"}) != 0)
                return test::kSandboxSkipped;
            body();
            return testing::Test::HasFailure() ? 1 : 0;
        },
        "nameserver 127.0.0.53\n");
    if (result.skipped)
        GTEST_SKIP() << "no network namespace: " << result.reason;
    EXPECT_EQ(result.exitCode, 0);
}

std::map<std::string, int> serverStats(const std::string& control) {
    std::map<std::string, int> stats;
    std::istringstream line(tunnel_peer::testing::control_request(control, "stats"));
    std::string field;
    while (line >> field) {
        const auto equals = field.find('=');
        if (equals != std::string::npos)
            stats[field.substr(0, equals)] = std::stoi(field.substr(equals + 1));
    }
    return stats;
}

// Asks the server for its counters until `key` reaches `wanted` (or five seconds passed).
std::map<std::string, int> statsOnce(const std::string& control, const std::string& key,
                                     int wanted) {
    auto stats = serverStats(control);
    for (int i = 0; i < 100 && stats[key] < wanted; ++i) {
        std::this_thread::sleep_for(50ms);
        stats = serverStats(control);
    }
    return stats;
}

struct RelayCase {
    const char* name;
    bool relay;
};

void PrintTo(const RelayCase& c, std::ostream* out) {
    *out << c.name;
}

class OutgoingDataPath : public testing::TestWithParam<RelayCase> {};

// Only packets to the verified networks leave, and the server, checking framing, session and
// seal on its own, takes each of them.
TEST_P(OutgoingDataPath, FilteredPacketsProduceNoDatagramAndTheOthersOpenAtTheServer) {
    const bool relay = GetParam().relay;
    inNamespace([relay] {
        const std::string control = "/tmp/qv-session-server-" + std::to_string(getpid());
        std::vector<std::string> args{"--listen",     std::string(kServer) + ":443",
                                      "--session-id", std::to_string(kSessionId),
                                      "--key",        kKey,
                                      "--nonce",      kNonce,
                                      "--control",    control};
        if (relay) {
            args.insert(args.end(), {"--relay", "--server-address", "192.0.2.1:443"});
        }
        tunnel_peer::testing::ServerProcess server(args);
        ASSERT_TRUE(server.running());

        LiveSession live;
        ASSERT_GE(live.kernelSide, 0);
        const json dic = relay ? dictionary({{"CTN", "192.0.2.1"}}, {{"CTN", kServer}})
                               : dictionary({{"CTN", kServer}}, json::object());
        live.tool.connect(dic);
        ASSERT_TRUE(live.waitConnected()) << "the session did not reach connected";

        live.fromInterface(ipv4_packet(ip(10, 20, 1, 1), 60));
        live.fromInterface(ipv4_packet(ip(10, 20, 9, 9), 60));  // a dropped network
        live.fromInterface(ipv4_packet(ip(8, 8, 8, 8), 60));    // outside the tunnel's networks
        live.fromInterface(ipv4_packet(ip(10, 20, 200, 1), 1300));
        auto stats = statsOnce(control, "data_in", 2);
        EXPECT_EQ(stats["data_in"], 2);
        EXPECT_EQ(stats["registers"], 1);
        EXPECT_EQ(stats["bad_frames"], 0);
        EXPECT_EQ(stats["malformed"], 0);
        EXPECT_EQ(stats["wrong_session"], 0);

        // After disconnect the interface is closed and nothing more leaves.
        live.session.disconnect();
        live.fromInterface(ipv4_packet(ip(10, 20, 1, 2), 60));
        stats = statsOnce(control, "disconnects", 1);
        EXPECT_EQ(stats["disconnects"], 1);
        EXPECT_EQ(stats["data_in"], 2);
    });
}

INSTANTIATE_TEST_SUITE_P(Session, OutgoingDataPath,
                         testing::Values(RelayCase{"Direct", false},
                                         RelayCase{"ThroughRelay", true}),
                         [](const testing::TestParamInfo<RelayCase>& test) {
                             return std::string(test.param.name);
                         });

// A server of the test's own on kServer:443, answering by hand.
class HandServer {
 public:
    HandServer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(443);
        ::inet_pton(AF_INET, kServer, &at.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    ~HandServer() { ::close(fd_); }
    bool bound() const { return bound_; }
    // The next datagram; remembers its sender as the client.
    std::vector<uint8_t> receive() {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 5000) != 1)
            return {};
        std::vector<uint8_t> datagram(70000);
        socklen_t length = sizeof client_;
        const ssize_t n = ::recvfrom(fd_, datagram.data(), datagram.size(), 0,
                                     reinterpret_cast<sockaddr*>(&client_), &length);
        datagram.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return datagram;
    }
    // The next datagram that carries data, passing over signs.
    std::vector<uint8_t> receiveData() {
        for (;;) {
            auto datagram = receive();
            const auto header = tunnel_peer::parse_header(datagram);
            if (!header || header->tag == tunnel_peer::kTagData)
                return datagram;
        }
    }
    void send(const std::vector<uint8_t>& datagram) {
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&client_),
                 sizeof client_);
    }

 private:
    int fd_ = -1;
    bool bound_ = false;
    sockaddr_in client_{};
};

std::vector<uint8_t> withHeaderLength(std::vector<uint8_t> datagram, uint16_t length) {
    datagram[11] = static_cast<uint8_t>(length >> 8);
    datagram[12] = static_cast<uint8_t>(length);
    return datagram;
}

// Packets flow out only once connected; incoming data reaches the interface behind the IPv4
// prefix; malformed datagrams are dropped and the next one still arrives; after disconnect
// nothing is written.
TEST(SessionDataPath, StatusGateMalformedDatagramsAndClosedInterface) {
    inNamespace([] {
        HandServer server;
        ASSERT_TRUE(server.bound());
        const auto cipher = tunnel_peer::SessionCipher::create(kKey, kNonce);
        ASSERT_TRUE(cipher);
        LiveSession live;
        ASSERT_GE(live.kernelSide, 0);
        live.tool.connect(dictionary({{"CTN", kServer}}, json::object()));

        const auto registration = server.receive();
        ASSERT_GE(registration.size(), 17u);
        ASSERT_EQ(tunnel_peer::parse_sign_code(std::span(registration).subspan(13)),
                  tunnel_peer::sign::kRegister);
        server.send(tunnel_peer::sign_packet(kSessionId, tunnel_peer::sign::kRegisterSuccess));
        ASSERT_TRUE(live.client->waitFor(-1000));
        // Registered, not yet connected: this packet is read and discarded.
        const auto early = ipv4_packet(ip(10, 20, 1, 1), 40);
        live.fromInterface(early);
        ASSERT_TRUE(live.waitInterfaceRead());
        const auto keepalive = server.receive();
        ASSERT_GE(keepalive.size(), 17u);
        ASSERT_EQ(tunnel_peer::parse_sign_code(std::span(keepalive).subspan(13)),
                  tunnel_peer::sign::kKeepalive);
        server.send(tunnel_peer::sign_packet(kSessionId, tunnel_peer::sign::kKeepaliveSuccess));
        ASSERT_TRUE(live.waitConnected());
        const auto later = ipv4_packet(ip(10, 20, 1, 2), 48);
        live.fromInterface(later);
        const auto data = server.receiveData();
        ASSERT_GE(data.size(), 13u);
        EXPECT_EQ(cipher->open(std::span(data).subspan(13)), later);

        const auto packet = ipv4_packet(ip(10, 8, 0, 2), 64);
        const auto valid = tunnel_peer::data_packet(kSessionId, cipher->seal(packet));
        server.send({0, 1, 2, 3, 4});                               // shorter than a header
        server.send(withHeaderLength(valid, 500));                  // header past the end
        server.send(withHeaderLength(valid, 5));                    // header length below 13
        server.send(tunnel_peer::data_packet(kSessionId, packet));  // does not open
        server.send(valid);
        std::vector<uint8_t> expected = kPrefix;
        expected.insert(expected.end(), packet.begin(), packet.end());
        EXPECT_EQ(live.toInterface(), expected);

        live.tool.disconnect();
        server.send(valid);
        // The interface side closes once the read loop lets go; nothing was written to it.
        EXPECT_TRUE(live.toInterface().empty());
    });
}

// A burst sent faster than the helper's receive thread takes it reaches the interface whole and
// in order, each packet behind the IPv4 prefix.
TEST(SessionDataPath, ABurstOfDatagramsReachesTheInterfaceInOrder) {
    inNamespace([] {
        HandServer server;
        ASSERT_TRUE(server.bound());
        const auto cipher = tunnel_peer::SessionCipher::create(kKey, kNonce);
        ASSERT_TRUE(cipher);
        LiveSession live;
        ASSERT_GE(live.kernelSide, 0);
        live.tool.connect(dictionary({{"CTN", kServer}}, json::object()));
        ASSERT_GE(server.receive().size(), 17u);  // the Register names the client's address

        constexpr size_t kBurst = 197;
        std::vector<std::vector<uint8_t>> packets;
        for (size_t i = 0; i < kBurst; ++i)
            packets.push_back(ipv4_packet(ip(10, 8, 0, static_cast<uint8_t>(i)), 40 + i));
        for (const auto& packet : packets) {
            server.send(tunnel_peer::data_packet(kSessionId, cipher->seal(packet)));
            server.send({0, 1, 2});  // malformed ones in between change nothing
        }
        for (const auto& packet : packets) {
            std::vector<uint8_t> expected = kPrefix;
            expected.insert(expected.end(), packet.begin(), packet.end());
            ASSERT_EQ(live.toInterface(), expected);
        }
    });
}

// An IPv4/UDP packet with a valid header checksum and no UDP checksum.
std::vector<uint8_t> udpPacket(std::array<uint8_t, 4> from, std::array<uint8_t, 4> to,
                               uint16_t port, const std::string& text) {
    const size_t length = 28 + text.size();
    std::vector<uint8_t> p(length, 0);
    p[0] = 0x45;
    p[2] = static_cast<uint8_t>(length >> 8);
    p[3] = static_cast<uint8_t>(length);
    p[8] = 64;
    p[9] = 17;
    std::copy(from.begin(), from.end(), p.begin() + 12);
    std::copy(to.begin(), to.end(), p.begin() + 16);
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2)
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    p[10] = static_cast<uint8_t>(~sum >> 8);
    p[11] = static_cast<uint8_t>(~sum);
    p[20] = 0x13;  // source port 5000
    p[21] = 0x88;
    p[22] = static_cast<uint8_t>(port >> 8);
    p[23] = static_cast<uint8_t>(port);
    p[24] = static_cast<uint8_t>((8 + text.size()) >> 8);
    p[25] = static_cast<uint8_t>(8 + text.size());
    std::copy(text.begin(), text.end(), p.begin() + 28);
    return p;
}

int udpSocketOn(const char* address, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &at.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The framing the kernel's TUN device expects and gives: a packet written by the receive path
// reaches a local socket, and one sent by a local socket reaches the read loop.
TEST(SessionTunFraming, PacketsCrossARealTunInterfaceBothWays) {
    const auto result = test::runInNetns(
        [] {
            int error = 0;
            auto device = net::UtunDevice::open(9, &error);
            if (!device)
                return test::kSandboxSkipped;
            const std::string ip = test::ipTool();
            if (test::runProgram({ip, "address", "add", "10.9.0.2", "peer", "10.9.0.1/32", "dev",
                                  "utun9"}) != 0 ||
                test::runProgram({ip, "link", "set", "utun9", "up"}) != 0)
                return test::kSandboxSkipped;

            const int local = udpSocketOn("10.9.0.2", 6000);
            EXPECT_GE(local, 0);
            KXLibHelp library;  // no cipher: payloads pass unchanged
            TunnelReceivePath path(
                library, [&] { return device; }, [](SignType) {});
            path.handle(tunnel_peer::data_packet(
                1, udpPacket({10, 9, 0, 1}, {10, 9, 0, 2}, 6000, "from the server")));
            pollfd ready{local, POLLIN, 0};
            EXPECT_EQ(::poll(&ready, 1, 5000), 1);
            char text[64] = {};
            EXPECT_EQ(::recv(local, text, sizeof text, MSG_DONTWAIT), 15);
            EXPECT_STREQ(text, "from the server");

            std::mutex mutex;
            std::condition_variable seen;
            std::vector<uint8_t> captured;
            {
                UtunReadLoop loop(device, [&](std::span<const uint8_t> read, std::span<uint8_t>) {
                    // Only the test's datagram: IPv4, UDP, to port 7000.
                    if (read.size() < 28 || read[3] != 0x00 || read[2] != 0x08 || read[13] != 17 ||
                        read[26] != 0x1B || read[27] != 0x58)
                        return;
                    std::lock_guard lock(mutex);
                    captured.assign(read.begin(), read.end());
                    seen.notify_all();
                });
                sockaddr_in peer{};
                peer.sin_family = AF_INET;
                peer.sin_port = htons(7000);
                ::inet_pton(AF_INET, "10.9.0.1", &peer.sin_addr);
                ::sendto(local, "to the server", 13, 0, reinterpret_cast<sockaddr*>(&peer),
                         sizeof peer);
                std::unique_lock lock(mutex);
                EXPECT_TRUE(seen.wait_for(lock, 5s, [&] { return !captured.empty(); }));
                lock.unlock();
                loop.stop();
            }
            EXPECT_EQ(std::vector<uint8_t>(captured.begin(), captured.begin() + 4), kPrefix);
            EXPECT_EQ(captured.size(), 4u + 28u + 13u);
            ::close(local);
            return testing::Test::HasFailure() ? 1 : 0;
        },
        "nameserver 127.0.0.53\n");
    if (result.skipped)
        GTEST_SKIP() << "no network namespace or TUN device: " << result.reason;
    EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace quorvane::helper
