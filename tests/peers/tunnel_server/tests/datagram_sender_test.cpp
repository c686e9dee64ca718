// sendmmsg() batches on loopback: each datagram to its own address, in order, past one call's
// worth, and one the system refuses passed over.
#include "datagram_sender.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server_process.h"

namespace tunnel_peer {
namespace {

using namespace std::chrono_literals;
using testing::UdpClient;

TEST(SendDatagrams, EachGoesToItsAddressInOrderAndARefusedOneIsPassedOver) {
    UdpClient even;
    UdpClient odd;
    constexpr int kDatagrams = 150;  // more than one sendmmsg() call takes
    constexpr int kRefused = 10;
    std::vector<Outgoing> batch;
    for (int i = 0; i < kDatagrams; ++i) {
        Bytes datagram{static_cast<std::uint8_t>(i)};
        if (i == kRefused)
            datagram.resize(70000);  // larger than any UDP datagram
        batch.push_back({i % 2 == 0 ? even.local() : odd.local(), datagram});
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    send_datagrams(fd, batch);
    close(fd);

    for (int i = 0; i < kDatagrams; ++i) {
        if (i == kRefused)
            continue;
        auto datagram = (i % 2 == 0 ? even : odd).receive(2s);
        ASSERT_TRUE(datagram) << "datagram " << i << " did not arrive";
        EXPECT_EQ(*datagram, Bytes{static_cast<std::uint8_t>(i)});
    }
    EXPECT_FALSE(even.receive(50ms));
    EXPECT_FALSE(odd.receive(50ms));
}

}  // namespace
}  // namespace tunnel_peer
