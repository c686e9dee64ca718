// Batches on loopback: runs of equal-sized datagrams, sent as one segmented message, arrive as
// the datagrams they were, in order, between datagrams of other sizes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "helper/udp_send_batch.h"
#include "kx_lib_help.h"

namespace quorvane::helper {
namespace {

// Two loopback sockets, the sender connected to the receiver.
struct LoopbackPair {
    // The address leaves the port at zero, so bind picks a free one. getsockname then writes the
    // chosen port back into the same address, which is why it must run before the sender connects
    // to it. ready is true only if all three calls succeed.
    LoopbackPair() {
        receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        ready = ::bind(receiver, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                ::getsockname(receiver, reinterpret_cast<sockaddr*>(&at), &length) == 0 &&
                ::connect(sender, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    ~LoopbackPair() {
        ::close(receiver);
        ::close(sender);
    }
    // Waits up to five seconds for one datagram and gives an empty vector on timeout or error.
    std::vector<uint8_t> receive() const {
        pollfd readable{receiver, POLLIN, 0};
        if (::poll(&readable, 1, 5000) != 1)
            return {};
        // Larger than the 65507 bytes a UDP datagram can carry over IPv4, so nothing is cut off
        // and a wrong size shows in the comparison.
        std::vector<uint8_t> datagram(70000);
        const ssize_t n = ::recv(receiver, datagram.data(), datagram.size(), 0);
        datagram.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return datagram;
    }
    bool nothingWaits() const {
        uint8_t byte = 0;
        // MSG_DONTWAIT makes an empty queue fail at once. Even a datagram without payload would
        // give 0 and so count as waiting.
        return ::recv(receiver, &byte, 1, MSG_DONTWAIT) < 0;
    }
    int receiver = -1;
    int sender = -1;
    bool ready = false;
};

std::vector<uint8_t> datagramOf(size_t size, size_t number) {
    std::vector<uint8_t> datagram(size);
    // Neighbouring datagrams differ by 31 in each byte, so two of equal size that change places
    // are noticed: number 1 starts with 31, number 2 with 62.
    for (size_t i = 0; i < size; ++i)
        datagram[i] = static_cast<uint8_t>(number * 31 + i);
    return datagram;
}

void sendAndExpect(const std::vector<std::vector<uint8_t>>& datagrams) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    KXLibHelp library;  // not relayed: no prefix
    UdpSendBatch batch(library);
    // The spans only point into datagrams, which outlives the send.
    std::vector<std::span<const uint8_t>> spans(datagrams.begin(), datagrams.end());
    batch.send(pair.sender, spans);
    for (const auto& datagram : datagrams)
        ASSERT_EQ(pair.receive(), datagram);
    // Catches duplicates or extra pieces after the expected ones.
    EXPECT_TRUE(pair.nothingWaits());
}

TEST(UdpSendBatch, EqualSizedRunsArriveAsTheirDatagrams) {
    std::vector<std::vector<uint8_t>> datagrams;
    for (size_t i = 0; i < 10; ++i)
        datagrams.push_back(datagramOf(1349, i));
    datagrams.push_back(datagramOf(60, 10));  // a shorter one ends the run
    for (size_t i = 11; i < 20; ++i)
        datagrams.push_back(datagramOf(1349, i));
    datagrams.push_back(datagramOf(13, 20));
    datagrams.push_back(datagramOf(1349, 21));  // alone
    sendAndExpect(datagrams);
}

TEST(UdpSendBatch, AFullBatchOfLargeDatagramsIsSplitWithinTheSystemsBounds) {
    std::vector<std::vector<uint8_t>> datagrams;
    // The 128000 bytes need at least two messages, as 16 datagrams of 4000 make 64000 and a 17th
    // would pass the UDP limit.
    for (size_t i = 0; i < UdpSendBatch::kSize; ++i)
        datagrams.push_back(datagramOf(4000, i));  // 32 x 4000 bytes: more than one message
    sendAndExpect(datagrams);
}

TEST(UdpSendBatch, DatagramsOfDifferentSizesAndNoneAtAll) {
    // The two of 100 bytes are not neighbours, so no two adjacent datagrams share a size.
    sendAndExpect({datagramOf(100, 0), datagramOf(200, 1), datagramOf(100, 2)});
    sendAndExpect({});
}

}  // namespace
}  // namespace quorvane::helper
