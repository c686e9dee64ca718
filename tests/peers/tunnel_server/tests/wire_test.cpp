/*
 * Pins the byte layout of the tunnel's packets by comparing what the builders produce, and what
 * the parsers read, with bytes written out by hand.
 */
#include "wire.h"

#include <gtest/gtest.h>

namespace tunnel_peer {
namespace {

TEST(TunnelPeerWire, KeepaliveForSessionOneIsByteExact) {
    // Eight bytes of session, the type, two bytes of tag, two of header length (13), then the
    // four-byte sign body that ends in the code.
    const Bytes expected{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x0F,
                         0x00, 0x6F, 0x00, 0x0D, 0x00, 0x00, 0x0A, 0x08};
    EXPECT_EQ(sign_packet(1, sign::kKeepalive), expected);
}

TEST(TunnelPeerWire, SessionIdentifierGoesMostSignificantByteFirst) {
    const Bytes packet = data_packet(0x0102030405060708ULL, Bytes{0xAA, 0xBB});
    const Bytes expected{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                         0x0F, 0x00, 0xDE, 0x00, 0x0D, 0xAA, 0xBB};
    EXPECT_EQ(packet, expected);
    auto header = parse_header(packet);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->session, 0x0102030405060708ULL);
    EXPECT_EQ(header->type, kTypeSession);
    EXPECT_EQ(header->tag, kTagData);
    // The length field covers the header alone: 13, although the packet has 15 bytes with its
    // payload.
    EXPECT_EQ(header->length, 13);
}

TEST(TunnelPeerWire, HeaderNeedsThirteenBytesAndKeepsFieldsAsSent) {
    Bytes twelve(12, 0x00);
    EXPECT_FALSE(parse_header(twelve));
    // A header length beyond the datagram comes back unchanged; the caller judges it.
    const Bytes thirteen{0, 0, 0, 0, 0, 0, 0, 9, 0x07, 0x00, 0x6F, 0x01, 0x00};
    auto header = parse_header(thirteen);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->session, 9u);
    EXPECT_EQ(header->type, 7);
    EXPECT_EQ(header->tag, kTagSign);
    // Bytes 0x01 0x00 read most significant first, far beyond the 13 bytes present.
    EXPECT_EQ(header->length, 256);
}

// Builds a sign with each code and parses it back from behind the header, so builder and parser
// must agree on where the code is.
TEST(TunnelPeerWire, EveryCodeOfTheTableRoundTrips) {
    for (std::uint8_t code : {sign::kRegister, sign::kRegisterSuccess, sign::kKeepalive,
                              sign::kKeepaliveSuccess, sign::kReconnect, sign::kDisconnect,
                              sign::kDisconnectSuccess, sign::kReserved107, sign::kReserved108}) {
        const Bytes packet = sign_packet(42, code);
        ASSERT_EQ(packet.size(), kSignPacketSize);
        EXPECT_EQ(parse_sign_code(ByteView(packet).subspan(kHeaderSize)), code);
    }
}

TEST(TunnelPeerWire, SignBodyLayout) {
    struct Case {
        Bytes body;
        std::optional<std::uint8_t> code;
    };
    // The code is the fourth byte, and the three before it must be 00 00 0A. A body cut before the
    // code gives nullopt, as does an empty one; bytes after it do not matter.
    const Case cases[] = {
        {{0x00, 0x00, 0x0A, 0x02, 0x61, 0x62, 0x63}, sign::kRegister},  // session text ignored
        {{0x00, 0x00, 0x0A, 0x74}, sign::kDisconnectSuccess},
        {{0x00, 0x01, 0x0A, 0x08}, std::nullopt},
        {{0x00, 0x00, 0x0B, 0x08}, std::nullopt},
        {{0x00, 0x00, 0x0A}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_sign_code(c.body), c.code);
}

TEST(TunnelPeerWire, SignNamesAndNumbers) {
    EXPECT_EQ(sign_code_by_name("reconnect"), sign::kReconnect);
    EXPECT_EQ(sign_code_by_name("keepalive-success"), sign::kKeepaliveSuccess);
    EXPECT_EQ(sign_code_by_name("0x40"), 0x40);
    // Decimal works as well as hexadecimal: 216 is 0xD8.
    EXPECT_EQ(sign_code_by_name("216"), sign::kReconnect);
    // One more than a code's single byte can hold; it must be refused, not cut down to 0.
    EXPECT_FALSE(sign_code_by_name("0x100"));
    EXPECT_FALSE(sign_code_by_name("0x"));
    // A name has to match as a whole, so a known name with something behind it is refused.
    EXPECT_FALSE(sign_code_by_name("reconnect2"));
}

}  // namespace
}  // namespace tunnel_peer
