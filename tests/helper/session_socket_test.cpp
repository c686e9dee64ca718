// The session socket's hand-overs: the current socket as the data path caches it, and the real
// socket's receive thread when the socket is closed from another thread or from its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/asio_scheduler.h"
#include "helper/core/helper_tool.h"
#include "helper/session/current_socket.h"
#include "helper/session/tunnel_udp_socket.h"
#include "kx_lib_help.h"

namespace quorvane::helper {
namespace {

using namespace std::chrono_literals;

class CountingSocket final : public SessionSocket {
 public:
    void send(std::span<const uint8_t>, UdpSendTag) override { ++sent; }
    void close() override { closed = true; }
    std::atomic<int> sent{0};
    std::atomic<bool> closed{false};
};

TEST(CurrentSocket, ACacheFollowsReplacementsAndLetsGoOfTheReplacedSocket) {
    CurrentSocket current;
    CurrentSocket::Cache cache(current);
    EXPECT_EQ(cache.get(), nullptr);

    auto first = std::make_shared<CountingSocket>();
    std::weak_ptr<CountingSocket> firstGone = first;
    EXPECT_EQ(current.replace(first), nullptr);
    EXPECT_EQ(cache.get(), first.get());

    auto second = std::make_shared<CountingSocket>();
    EXPECT_EQ(current.replace(second), first);
    first.reset();
    EXPECT_FALSE(firstGone.expired());  // the cache holds it until its next look
    EXPECT_EQ(cache.get(), second.get());
    EXPECT_TRUE(firstGone.expired());
    EXPECT_EQ(current.get(), second);

    current.replace(nullptr);
    EXPECT_EQ(cache.get(), nullptr);
    EXPECT_EQ(current.get(), nullptr);
}

// A sender that never stops while sockets are replaced under it: every socket it uses is alive
// (the address sanitizer watches), and after the last replacement it reaches the last socket.
TEST(CurrentSocket, ReplacementsUnderARunningSender) {
    CurrentSocket current;
    current.replace(std::make_shared<CountingSocket>());
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        CurrentSocket::Cache cache(current);
        const std::vector<uint8_t> datagram(40, 1);
        while (!stop) {
            if (auto* socket = cache.get())
                socket->send(datagram, UdpSendTag::Data);
        }
    });
    for (int i = 0; i < 200; ++i) {
        auto old = current.replace(std::make_shared<CountingSocket>());
        old->close();
        std::this_thread::yield();
    }
    auto last = std::make_shared<CountingSocket>();
    current.replace(last)->close();
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (last->sent == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    stop = true;
    sender.join();
    EXPECT_GT(last->sent, 0);
}

// A UDP socket on loopback that sends to the session socket.
class LoopbackPeer {
 public:
    LoopbackPeer() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        at_.sin_family = AF_INET;
        at_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&at_), sizeof at_);
        socklen_t length = sizeof at_;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at_), &length);
    }
    ~LoopbackPeer() { ::close(fd_); }
    uint16_t port() const { return ntohs(at_.sin_port); }
    void sendTo(uint16_t port) const {
        sockaddr_in to = at_;
        to.sin_port = htons(port);
        const uint8_t datagram[20] = {};
        ::sendto(fd_, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

 private:
    int fd_;
    sockaddr_in at_{};
};

template <typename Done>
bool waitUntil(Done done) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    return done();
}

struct SocketFixture {
    KXLibHelp library;
    AsioScheduler scheduler{1};
    LoopbackPeer peer;
    ~SocketFixture() { scheduler.shutdown(); }
};

// Once close() has returned on another thread, the receiver is never called again, however fast
// datagrams keep coming.
TEST(TunnelUdpSocketClose, FromAnotherThreadNothingIsDeliveredAfterItReturns) {
    SocketFixture f;
    std::atomic<int> received{0};
    auto socket = TunnelUdpSocket::create(f.scheduler.serialQueue(kRevQueue), f.library,
                                          [&](std::span<const uint8_t>) { ++received; });
    socket->open("127.0.0.1", f.peer.port());
    const uint16_t port = socket->localPort();
    ASSERT_NE(port, 0);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        while (!stop)
            f.peer.sendTo(port);
    });
    ASSERT_TRUE(waitUntil([&] { return received > 10; }));
    socket->close();
    const int atClose = received;
    std::this_thread::sleep_for(50ms);
    stop = true;
    flood.join();
    EXPECT_EQ(received, atClose);
    std::weak_ptr<TunnelUdpSocket> gone = socket;
    socket.reset();
    EXPECT_TRUE(gone.expired());
}

// Closed by its own receiver, as when the server's signalling replaces the socket: the datagram
// being handled is the last one, and the socket ends once the receive thread and the last holder
// have let go, whichever goes last.
TEST(TunnelUdpSocketClose, FromItsOwnReceiveThreadTheDatagramInHandIsTheLast) {
    for (const bool dropFirst : {false, true}) {
        SCOPED_TRACE(dropFirst ? "holder drops first" : "thread ends first");
        SocketFixture f;
        std::atomic<int> received{0};
        std::shared_ptr<TunnelUdpSocket> socket;
        std::atomic<bool> release{false};
        socket = TunnelUdpSocket::create(f.scheduler.serialQueue(kRevQueue), f.library,
                                         [&](std::span<const uint8_t>) {
                                             socket->close();
                                             ++received;
                                             while (dropFirst && !release)
                                                 std::this_thread::sleep_for(1ms);
                                         });
        socket->open("127.0.0.1", f.peer.port());
        const uint16_t port = socket->localPort();
        ASSERT_NE(port, 0);
        std::weak_ptr<TunnelUdpSocket> gone = socket;
        for (int i = 0; i < 5; ++i)
            f.peer.sendTo(port);
        ASSERT_TRUE(waitUntil([&] { return received == 1; }));
        if (dropFirst) {
            socket.reset();  // the receive thread, still in the receiver, is the last holder
            release = true;
        } else {
            ASSERT_TRUE(waitUntil([&] { return gone.use_count() == 1; }));
            socket.reset();
        }
        EXPECT_TRUE(waitUntil([&] { return gone.expired(); }));
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(received, 1);
    }
}

}  // namespace
}  // namespace quorvane::helper
