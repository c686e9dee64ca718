// Header and signalling-packet codecs: layouts byte for byte and the neutral results.
#include <gtest/gtest.h>

#include "c_interface.h"
#include "test_support.h"
#include "tunnel.h"

using namespace packet_test;

namespace {

// Recognises the all-zero record that the codec returns for input it does not accept. The tests
// build headers and signalling packets, compare them byte for byte with written-out hex and parse
// them back. The capacity argument goes both ways: the caller passes the room available and gets
// back the bytes written, while a refusal leaves it unchanged. A zero record does not always mean
// that nothing was written, as the out-of-table sign values show.
bool is_zero(const _TlvData& h) {
    return h.session_id == 0 && h.type == 0 && h.tag == 0 && h.header_len == 0;
}

TEST(HeaderCodec, ShortOrMissingInputGivesZeroRecord) {
    // One byte short of the 13-byte header.
    const Bytes twelve(12, 0xFF);
    EXPECT_TRUE(is_zero(tunnel_parse_header(twelve.data(), 12)));
    EXPECT_TRUE(is_zero(tunnel_parse_header(nullptr, 100)));
    EXPECT_TRUE(is_zero(tunnel_parse_header(twelve.data(), 0)));
}

TEST(HeaderCodec, ParsesBigEndianFieldsWithoutValidating) {
    // A header length beyond the datagram comes back as received.
    const Bytes datagram = from_hex("0102030405060708 0f 00de ffff");
    const _TlvData h = tunnel_parse_header(datagram.data(), 13);
    EXPECT_EQ(h.session_id, 0x0102030405060708u);
    EXPECT_EQ(h.type, 15);
    EXPECT_EQ(h.tag, TlvTagData);
    EXPECT_EQ(h.header_len, 0xFFFF);
}

TEST(HeaderCodec, DataHeaderWritesThirteenBytes) {
    // Seven bytes longer than the header, so a write past byte 13 would change the marker.
    Bytes out(20, 0xEE);
    uint16_t capacity = 20;
    const _TlvData h =
        tunnel_data_header(0x0102030405060708u, 15, TlvTagData, out.data(), &capacity);
    EXPECT_EQ(capacity, 13);
    EXPECT_EQ(to_hex(out),
              "01020304050607080f00de000d"
              "eeeeeeeeeeeeee");
    EXPECT_EQ(h.session_id, 0x0102030405060708u);
    EXPECT_EQ(h.type, 15);
    EXPECT_EQ(h.tag, TlvTagData);
    EXPECT_EQ(h.header_len, 13);

    const _TlvData back = tunnel_parse_header(out.data(), 13);
    EXPECT_EQ(back.session_id, h.session_id);
    EXPECT_EQ(back.header_len, 13);
}

TEST(HeaderCodec, DataHeaderRefusals) {
    Bytes out(13, 0xEE);
    // One byte too few, so neither the buffer nor the capacity may change.
    uint16_t capacity = 12;
    EXPECT_TRUE(is_zero(tunnel_data_header(1, 15, TlvTagData, out.data(), &capacity)));
    EXPECT_EQ(capacity, 12);
    EXPECT_EQ(out, Bytes(13, 0xEE));
    capacity = 13;
    EXPECT_TRUE(is_zero(tunnel_data_header(1, 15, TlvTagData, nullptr, &capacity)));
    EXPECT_EQ(capacity, 13);
    EXPECT_TRUE(is_zero(tunnel_data_header(1, 15, TlvTagData, out.data(), nullptr)));
    EXPECT_EQ(out, Bytes(13, 0xEE));
}

struct SignCase {
    SignType type;
    uint8_t code;
};

// The single table for both directions; each code is the last byte of a four-byte body.
constexpr SignCase kSignTable[] = {
    {Register, 0x02},          {RegisterSuccess, 0x0C}, {Keepalive, 0x08},
    {KeepaliveSuccess, 0x12},  {Reconnect, 0xD8},       {Disconnect, 0x10},
    {DisconnectSuccess, 0x74}, {Reserved107, 0x20},     {Reserved108, 0x84},
};

TEST(SignCodec, EveryTableCodeParsesAndBuildsBack) {
    for (const SignCase& c : kSignTable) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const uint8_t body[4] = {0x00, 0x00, 0x0A, c.code};
        EXPECT_EQ(tunnel_parse_sign(body, 4), c.type);

        // 13 bytes of header and 4 of body.
        uint8_t packet[17];
        uint16_t capacity = sizeof packet;
        const _TlvData h = tunnel_sign_packet(7, packet, &capacity, c.type);
        EXPECT_EQ(capacity, 17);
        EXPECT_EQ(0, memcmp(packet + 13, body, 4));
        EXPECT_EQ(h.session_id, 7u);
        EXPECT_EQ(h.type, 15);
        EXPECT_EQ(h.tag, TlvTagSign);
        // Counts the header alone, so it stays 13 although 17 bytes were written.
        EXPECT_EQ(h.header_len, 13);
    }
}

TEST(SignCodec, KeepaliveForSessionOneIsByteExact) {
    uint8_t packet[17];
    uint16_t capacity = sizeof packet;
    tunnel_sign_packet(1, packet, &capacity, Keepalive);
    // Session 1, type 0f, tag 006f, header length 000d, then the body 00000a08.
    EXPECT_EQ(to_hex(packet, 17), "00000000000000010f006f000d00000a08");
}

TEST(SignCodec, MalformedBodiesParseToUnknown) {
    const struct {
        const char* hex;
        SignType expected;
    } cases[] = {
        {"00000a02 616263", Register},  // trailing session text is ignored
        {"00010a08", Unknown},
        {"00000b08", Unknown},
        {"00000a", Unknown},    // three bytes
        {"00000a41", Unknown},  // a code outside the table
        {"00000a40", Unknown},  // the code written for out-of-table values
        {"", Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        const Bytes body = from_hex(c.hex);
        // The size passed is that of the decoded bytes, so the empty text tests a length of 0.
        EXPECT_EQ(tunnel_parse_sign(body.data(), static_cast<uint32_t>(body.size())), c.expected);
    }
    EXPECT_EQ(tunnel_parse_sign(nullptr, 4), Unknown);
}

TEST(SignCodec, OutOfTableValuesWriteCode40AndReturnZeroRecord) {
    for (int value : {0, 99, 109, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE(value);
        uint8_t packet[17] = {};
        uint16_t capacity = sizeof packet;
        const _TlvData h = tunnel_sign_packet(1, packet, &capacity, static_cast<SignType>(value));
        // The caller gets a zero record, yet the whole packet is written and capacity still says
        // 17.
        EXPECT_TRUE(is_zero(h));
        EXPECT_EQ(capacity, 17);
        EXPECT_EQ(to_hex(packet, 17), "00000000000000010f006f000d00000a40");
    }
}

TEST(SignCodec, RefusalsWriteNothingAndSayWhy) {
    uint8_t packet[17];
    memset(packet, 0xEE, sizeof packet);
    uint16_t capacity = 16;
    _TlvData h = tunnel_sign_packet(1, packet, &capacity, Keepalive);
    // On refusal header_len carries the reason: 1 for too little room or no capacity pointer, 2
    // for no packet buffer.
    EXPECT_EQ(h.header_len, 1);
    EXPECT_EQ(h.session_id | h.type | h.tag, 0u);
    EXPECT_EQ(capacity, 16);
    for (uint8_t b : packet)
        EXPECT_EQ(b, 0xEE);

    capacity = 17;
    h = tunnel_sign_packet(1, nullptr, &capacity, Keepalive);
    EXPECT_EQ(h.header_len, 2);
    EXPECT_EQ(capacity, 17);

    h = tunnel_sign_packet(1, packet, nullptr, Keepalive);
    EXPECT_EQ(h.header_len, 1);
}

TEST(Misc, UsableFromC) {
    EXPECT_EQ(c_interface_round_trip(), 1);
}

TEST(Misc, AddWraps) {
    EXPECT_EQ(tunnel_add(2, 3), 5);
    // The sum passes the largest 32-bit value and comes out as the smallest one.
    EXPECT_EQ(tunnel_add(INT32_MAX, 1), INT32_MIN);
}

}  // namespace
