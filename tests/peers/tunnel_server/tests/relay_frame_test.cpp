/*
 * Checks relay frame validation against one known frame, which is accepted as it stands and then
 * altered to provoke each fault. The altered copies start from keepalive_frame() and are compared
 * with kExpected, so the two must describe the same session, address, port and proof constant.
 */
#include "relay_frame.h"

#include <gtest/gtest.h>

namespace tunnel_peer {
namespace {

const RelayExpectation kExpected{1, {10, 0, 0, 1}, 443, {1, 2, 3, 4, 5, 6, 7, 8}};

// Keepalive of session 1 for server 10.0.0.1:443; the proof is MD5(inner || 01..08).
Bytes keepalive_frame() {
    // The relay part takes 8 + 5 + 4 + 6 + 16 = 39 bytes and the inner datagram 17, 56 in all. The
    // port is most significant byte first, 0x01BB being 443, unlike the session before it.
    return Bytes{
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // session, least significant first
        0x0F, 0x00, 0x6F, 0x00, 0x0D,                    // type, tag, header length
        0xFF, 0xC8, 0x64, 0x0C,                          // relay marker
        0x0A, 0x00, 0x00, 0x01, 0x01, 0xBB,              // 10.0.0.1, 443
        0x7a, 0x08, 0xea, 0xe1, 0xd7, 0xed, 0x84, 0x34,  // proof
        0xc2, 0x7e, 0xd1, 0x79, 0x04, 0xed, 0xbd, 0x8d,  //
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // inner Keepalive
        0x0F, 0x00, 0x6F, 0x00, 0x0D, 0x00, 0x00, 0x0A, 0x08};
}

TEST(TunnelPeerRelayFrame, AcceptsAKnownFrameAndYieldsTheInnerDatagram) {
    const Bytes frame = keepalive_frame();
    RelayCheck check = check_relay_frame(frame, kExpected);
    ASSERT_EQ(check.fault, RelayFault::none) << relay_fault_text(check.fault);
    EXPECT_EQ(Bytes(check.inner.begin(), check.inner.end()),
              Bytes(frame.begin() + kRelayFrameSize, frame.end()));
}

TEST(TunnelPeerRelayFrame, ChangingAnyCheckedByteIsCaught) {
    struct Case {
        std::size_t offset;
        RelayFault fault;
    };
    // Offsets are the first and last byte of each field, which pins the boundaries: session 0 to
    // 7, header 8 to 12, marker 13 to 16, address 17 to 20, port 21 to 22, proof 23 to 38. A
    // change in the inner datagram shows up as a proof fault because the proof covers it.
    const Case cases[] = {
        {0, RelayFault::session},         {7, RelayFault::session},
        {8, RelayFault::header},          {10, RelayFault::header},
        {12, RelayFault::header},         {13, RelayFault::marker},
        {16, RelayFault::marker},         {17, RelayFault::server_address},
        {20, RelayFault::server_address}, {21, RelayFault::server_port},
        {22, RelayFault::server_port},    {23, RelayFault::proof},
        {38, RelayFault::proof},          {39, RelayFault::proof},  // inner datagram
        {55, RelayFault::proof},
    };
    for (const auto& c : cases) {
        Bytes frame = keepalive_frame();
        // Flipping one bit always gives a different value, whatever the byte held.
        frame[c.offset] ^= 0x01;
        EXPECT_EQ(check_relay_frame(frame, kExpected).fault, c.fault) << "offset " << c.offset;
    }
}

TEST(TunnelPeerRelayFrame, ProofDependsOnTheConstantAndFrameNeedsItsLength) {
    RelayExpectation other = kExpected;
    other.proof_constant[7] = 9;
    EXPECT_EQ(check_relay_frame(keepalive_frame(), other).fault, RelayFault::proof);

    const Bytes frame = keepalive_frame();
    // 38 bytes is one short of the relay part, so the proof cannot be complete.
    EXPECT_EQ(check_relay_frame(ByteView(frame).first(38), kExpected).fault, RelayFault::too_short);
}

TEST(TunnelPeerRelayFrame, BigEndianSessionInAFrameIsRefused) {
    Bytes frame = keepalive_frame();
    // Session 1 with its bytes reversed reads as 2^56 in the frame's order, so it must not match.
    frame[0] = 0x00;
    frame[7] = 0x01;
    EXPECT_EQ(check_relay_frame(frame, kExpected).fault, RelayFault::session);
}

}  // namespace
}  // namespace tunnel_peer
