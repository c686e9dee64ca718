// recvmmsg() batches on loopback: each datagram whole, with its own sender, nothing when none
// waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include "datagram_batch.h"
#include "endpoint.h"
#include "server_process.h"

namespace tunnel_peer {
namespace {

using testing::UdpClient;

// Binds to a port the system picks on loopback and reports it in at, so tests running side by side
// do not collide. The caller closes the descriptor.
int bound_socket(Endpoint& at) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Endpoint{{127, 0, 0, 1}, 0}.to_sockaddr();
    socklen_t length = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) < 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    at = Endpoint::from_sockaddr(addr);
    return fd;
}

TEST(DatagramBatch, TakesWhatWaitsWithEachSender) {
    Endpoint at;
    const int fd = bound_socket(at);
    ASSERT_GE(fd, 0);
    DatagramBatch batch;
    // The socket is a blocking one, so this also shows that receive() itself does not wait when
    // the queue is empty.
    EXPECT_EQ(batch.receive(fd), 0);

    UdpClient first;
    UdpClient second;
    // Near the 65507-byte limit of a UDP payload over IPv4, to show that a slot takes large
    // datagrams uncut.
    const Bytes big(60000, 0x5A);
    ASSERT_TRUE(first.send_to(at, Bytes{1, 2, 3}));
    ASSERT_TRUE(second.send_to(at, big));
    // An empty datagram is still a datagram: it must count in the batch and keep its sender.
    ASSERT_TRUE(first.send_to(at, Bytes{}));
    ASSERT_EQ(batch.receive(fd), 3);
    EXPECT_EQ(Bytes(batch.datagram(0).begin(), batch.datagram(0).end()), (Bytes{1, 2, 3}));
    EXPECT_EQ(Bytes(batch.datagram(1).begin(), batch.datagram(1).end()), big);
    EXPECT_TRUE(batch.datagram(2).empty());
    EXPECT_EQ(Endpoint::from_sockaddr(batch.from(0)), first.local());
    EXPECT_EQ(Endpoint::from_sockaddr(batch.from(1)), second.local());
    EXPECT_EQ(Endpoint::from_sockaddr(batch.from(2)), first.local());
    EXPECT_EQ(batch.receive(fd), 0);
    close(fd);
}

TEST(DatagramBatch, AFullBatchLeavesTheRestForTheNext) {
    Endpoint at;
    const int fd = bound_socket(at);
    ASSERT_GE(fd, 0);
    UdpClient client;
    constexpr int kSent = DatagramBatch::kSize + 3;
    // Each datagram carries its own index in one byte, so the checks below can tell position and
    // order.
    for (int i = 0; i < kSent; ++i)
        ASSERT_TRUE(client.send_to(at, Bytes{static_cast<std::uint8_t>(i)}));
    DatagramBatch batch;
    ASSERT_EQ(batch.receive(fd), DatagramBatch::kSize);
    EXPECT_EQ(batch.datagram(DatagramBatch::kSize - 1)[0], DatagramBatch::kSize - 1);
    // The three left over are kSize, kSize + 1 and kSize + 2, and the last of them equals kSent -
    // 1.
    ASSERT_EQ(batch.receive(fd), 3);
    EXPECT_EQ(batch.datagram(2)[0], kSent - 1);
    close(fd);
}

}  // namespace
}  // namespace tunnel_peer
