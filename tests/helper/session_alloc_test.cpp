// The data path allocates nothing per packet, in either direction, once warmed up: neither
// through operator new nor through the crypto library's allocator. Direct sessions only: the
// relay proof's digest costs one allocation inside the crypto library per datagram.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "allocation_counter.h"

#include <array>
#include <atomic>
#include <thread>

#include "../packet/test_support.h"
#include "common/asio_scheduler.h"
#include "common/manual_scheduler.h"
#include "helper/core/helper_tool.h"
#include "helper/session/tunnel_udp_socket.h"
#include "helper/session/udp_tunnel_session.h"
#include "helper_fakes.h"
#include "kx_lib_help.h"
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

constexpr uint64_t kSessionId = 7;
constexpr int kPackets = 500;
// 32 bytes of key and 12 of nonce, the sizes used by ChaCha20 with a 96-bit nonce. The session and
// the test's own cipher must use the same pair.
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kNonce = "0123456789ab";

// Counts what it is given and keeps nothing.
class CountingSocket final : public SessionSocket {
 public:
    explicit CountingSocket(Receiver receiver) : receiver(std::move(receiver)) {}
    void send(std::span<const uint8_t> datagram, UdpSendTag tag) override {
        // Data datagrams of 13 bytes or fewer are left out, as are all other tags. The test waits
        // for an exact count, so one extra datagram counted here would make it fail.
        if (tag == UdpSendTag::Data && datagram.size() > 13)
            ++sent;
    }
    void close() override {}
    Receiver receiver;
    // Atomic because the test thread only spins on it while the session does the sending
    // elsewhere.
    std::atomic<int> sent{0};
};

class CountingFactory final : public SessionSocketFactory {
 public:
    std::shared_ptr<SessionSocket> make(const std::string&, uint16_t,
                                        SessionSocket::Receiver receiver) override {
        socket = std::make_shared<CountingSocket>(std::move(receiver));
        return socket;
    }
    // The socket made last, kept so that the test can read its count and feed datagrams into its
    // receiver.
    std::shared_ptr<CountingSocket> socket;
};

// Spins (allocating nothing) until done() or five seconds passed.
template <typename Done>
bool waitUntil(Done done) {
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    // Asks once more after the loop, so a condition that came true right at the limit still
    // counts.
    return done();
}

TEST(SessionAllocation, ReadLoopAndReceivePathAllocateNothingPerPacket) {
    ManualScheduler scheduler;
    test::EventLog events;
    test::FakeNetworkSetup setup(events);
    ClientRegistry clients;
    test::FakeSessionNetwork network;
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so one send is one packet read by the device, as
    // with a real tunnel device. pair[0] goes to the device and the test plays the kernel on
    // pair[1].
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const int kernelSide = pair[1];
    network.makeDevice = [&](int unit) {
        return std::make_shared<net::UtunDevice>(pair[0], eventfd(0, EFD_CLOEXEC), unit);
    };
    CountingFactory sockets;
    UdpTunnelSession session(clients, scheduler, network, sockets, KXLibHelp::shared());
    HelperTool tool(scheduler, clients, session, setup, [](int) {});
    // Each tag is computed over the user name and the same list the request carries. The empty
    // list of disabled routes therefore goes with a tag over empty text.
    tool.connect(json{{"pop", {{"CTN", "192.0.2.1"}}},
                      {"sessionIDStr", std::to_string(kSessionId)},
                      {"tKeyStr", kKey},
                      {"nonce", kNonce},
                      {"algorithm", "chacha20"},
                      {"username", "u"},
                      {"routes", {"10.0.0.0/8"}},
                      {"rkey", list_tag("u", "10.0.0.0/8")},
                      {"disableroutes", json::array()},
                      {"dkey", list_tag("u", "")}});
    ASSERT_TRUE(sockets.socket);
    auto& socket = *sockets.socket;
    // The two replies are handed straight to the receiver, as if they had come from the server.
    // The status of 1 asserted below them is needed before packets are sent through the session.
    socket.receiver(tunnel_peer::sign_packet(kSessionId, tunnel_peer::sign::kRegisterSuccess));
    socket.receiver(tunnel_peer::sign_packet(kSessionId, tunnel_peer::sign::kKeepaliveSuccess));
    ASSERT_EQ(clients.utunStatus(), 1);

    // Four bytes stand before the packet on the device side. The 8, 0 is 0x0800, the EtherType of
    // IPv4 in network byte order.
    std::vector<uint8_t> read{0, 0, 8, 0};
    const auto packet = ipv4_packet(ip(10, 1, 2, 3), 1320);
    read.insert(read.end(), packet.begin(), packet.end());
    const auto cipher = tunnel_peer::SessionCipher::create(kKey, kNonce);
    ASSERT_TRUE(cipher);
    // Sealed once, before anything is measured, and reused for each packet, so the test's own
    // sealing does not add to the count.
    const auto incoming = tunnel_peer::data_packet(kSessionId, cipher->seal(packet));
    std::array<uint8_t, 2048> written{};

    // The first round warms up whatever is allocated once and kept. The count is reset before the
    // second, so only allocations that recur after 500 packets each way are seen.
    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            quorvane::test::resetAllocationCount();
        const int before = socket.sent;
        for (int i = 0; i < kPackets; ++i) {
            ASSERT_EQ(::send(kernelSide, read.data(), read.size(), 0),
                      static_cast<ssize_t>(read.size()));
            // Packets go in lock step: the outgoing one must be counted before the incoming one is
            // fed in. With before = 500 and i = 0 the wait is for exactly 501.
            ASSERT_TRUE(waitUntil([&] { return socket.sent == before + i + 1; }));
            socket.receiver(incoming);
            // The packet comes out with the four header bytes in front, hence the 4 added to its
            // size.
            ASSERT_EQ(::recv(kernelSide, written.data(), written.size(), 0),
                      static_cast<ssize_t>(packet.size() + 4));
        }
    }
    // Read before the disconnect, so that allocations made while tearing down do not count.
    EXPECT_EQ(quorvane::test::allocationCount(), 0);
    session.disconnect();
    ::close(kernelSide);
}

// The socket's own work per datagram: the send, and the receive on its receive thread.
TEST(SessionAllocation, SocketSendsAndReceivesWithoutAllocating) {
    const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // The bind above left the port at 0, which lets the kernel choose a free one. getsockname then
    // reads it back into at, for the socket to be opened towards.
    socklen_t length = sizeof at;
    ::getsockname(peer, reinterpret_cast<sockaddr*>(&at), &length);

    KXLibHelp library;
    AsioScheduler scheduler(1);
    std::atomic<int> received{0};
    // The callback only raises an atomic counter, so it allocates nothing itself and the test
    // thread can poll it.
    auto socket = TunnelUdpSocket::create(scheduler.serialQueue(kRevQueue), library,
                                          [&](std::span<const uint8_t>) { ++received; });
    socket->open("127.0.0.1", ntohs(at.sin_port));
    ASSERT_NE(socket->localPort(), 0);
    // The way back is the same loopback address with the port the socket got when it was opened.
    sockaddr_in client = at;
    client.sin_port = htons(socket->localPort());

    const std::vector<uint8_t> datagram(1349, 0x5A);
    std::array<uint8_t, 2048> buffer{};
    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            quorvane::test::resetAllocationCount();
        const int before = received;
        for (int i = 0; i < kPackets; ++i) {
            // One datagram each way is finished before the next starts, so none pile up in a
            // socket buffer, where UDP could drop them and leave the waits below short.
            socket->send(datagram, UdpSendTag::Data);
            ASSERT_EQ(::recv(peer, buffer.data(), buffer.size(), 0),
                      static_cast<ssize_t>(datagram.size()));
            ::sendto(peer, datagram.data(), datagram.size(), 0,
                     reinterpret_cast<sockaddr*>(&client), sizeof client);
            ASSERT_TRUE(waitUntil([&] { return received == before + i + 1; }));
        }
    }
    EXPECT_EQ(quorvane::test::allocationCount(), 0);
    // The callback refers to a local counter, so the socket is closed and the scheduler shut down
    // before that counter goes out of scope.
    socket->close();
    scheduler.shutdown();
    ::close(peer);
}

}  // namespace
}  // namespace quorvane::helper
