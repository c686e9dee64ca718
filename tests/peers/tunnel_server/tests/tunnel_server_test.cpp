/*
 * Drives TunnelServer directly, without sockets or threads. Each test hands datagrams with a
 * sender address to on_datagram(), or packets from the tunnel side to on_sink_packet(), and checks
 * the returned datagram, its destination and the counters. Opened packets land in a FakeSink that
 * the fixture owns. Several tests depend on order, because the server sends to the client it last
 * accepted a datagram from.
 */
#include "tunnel_server.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

namespace tunnel_peer {
namespace {

// Eight different bytes, so a swapped byte order cannot pass unnoticed.
constexpr std::uint64_t kSession = 0x1122334455667788ULL;
const Endpoint kClient{{127, 0, 0, 1}, 40000};
// Differs from kClient in the port alone, so the server has to tell clients apart by port as well
// as address.
const Endpoint kOtherClient{{127, 0, 0, 1}, 40001};
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kNonce = "nonce-012345";

// Keeps the packets in the order written and reports success each time, so no test here covers a
// failing sink.
struct FakeSink : PacketSink {
    std::vector<Bytes> packets;
    bool write_packet(Bytes packet) override {
        packets.push_back(std::move(packet));
        return true;
    }
};

// Register as a client builds it: random low bytes, zero high bytes, type 0, session text.
Bytes register_packet(std::string_view text, std::uint8_t random = 0x5A) {
    Bytes out{random, 0x13, 0x37, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00,
              0x00,   0x6F, 0x00, 0x0D, 0x00, 0x00, 0x0A, 0x02};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

class TunnelPeerServer : public ::testing::Test {
 protected:
    // Without a text the server accepts a Register with any session text; with cipher false it
    // passes data through unsealed. The server keeps a pointer to the fixture's sink, which
    // outlives a server local to the test body.
    TunnelServer make(std::optional<std::string> text = std::nullopt, bool cipher = true) {
        ServerConfig config;
        config.session_id = kSession;
        config.session_text = std::move(text);
        if (cipher)
            config.cipher = SessionCipher::create(kKey, kNonce);
        return TunnelServer(std::move(config), &sink);
    }
    FakeSink sink;
};

TEST_F(TunnelPeerServer, AnswersEachSignWithItsSuccess) {
    TunnelServer server = make();
    struct Case {
        Bytes request;
        std::uint8_t answer;
    };
    const Case cases[] = {
        {register_packet("s3ss10n"), sign::kRegisterSuccess},
        {sign_packet(kSession, sign::kKeepalive), sign::kKeepaliveSuccess},
        {sign_packet(kSession, sign::kDisconnect), sign::kDisconnectSuccess},
    };
    for (const auto& c : cases) {
        auto out = server.on_datagram(c.request, kClient);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->to, kClient);
        EXPECT_EQ(out->datagram, sign_packet(kSession, c.answer));
    }
    EXPECT_EQ(server.stats().registers, 1u);
    EXPECT_EQ(server.stats().keepalives, 1u);
    EXPECT_EQ(server.stats().disconnects, 1u);
}

// The request carries random bytes in place of a session; the answer must carry the configured
// identifier, most significant byte first.
TEST_F(TunnelPeerServer, RegisterSuccessBytesCarryTheSession) {
    TunnelServer server = make();
    auto out = server.on_datagram(register_packet(""), kClient);
    ASSERT_TRUE(out);
    const Bytes expected{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x0F,
                         0x00, 0x6F, 0x00, 0x0D, 0x00, 0x00, 0x0A, 0x0C};
    EXPECT_EQ(out->datagram, expected);
}

// The whole text must match: a changed letter, a prefix and a longer text are refused. These
// requests are well formed, so they count as refused and not as malformed.
TEST_F(TunnelPeerServer, RegisterIsAnsweredOnlyForTheExpectedSessionText) {
    TunnelServer server = make("abc");
    EXPECT_FALSE(server.on_datagram(register_packet("abd"), kClient));
    EXPECT_FALSE(server.on_datagram(register_packet("ab"), kClient));
    EXPECT_FALSE(server.on_datagram(register_packet("abcd"), kClient));
    EXPECT_TRUE(server.on_datagram(register_packet("abc"), kClient));
    EXPECT_EQ(server.stats().refused, 3u);
    EXPECT_EQ(server.stats().registers, 1u);
}

TEST_F(TunnelPeerServer, DropsAndCountsWrongDatagrams) {
    TunnelServer server = make();
    Bytes register_high = register_packet("");
    register_high[5] = 0x01;  // bytes 4-7 must be zero
    Bytes register_type = register_packet("");
    register_type[8] = kTypeSession;
    Bytes keepalive_type = sign_packet(kSession, sign::kKeepalive);
    // Type 0 belongs to Register; other signs need kTypeSession.
    keepalive_type[8] = 0;
    Bytes long_keepalive = sign_packet(kSession, sign::kKeepalive);
    // Only Register may have bytes behind its sign code, so 18 bytes instead of 17 are too many
    // for a keepalive.
    long_keepalive.push_back(0);
    Bytes header_length = sign_packet(kSession, sign::kKeepalive);
    // Claims a 14-byte header where 13 is the one accepted length.
    header_length[12] = 0x0E;
    Bytes other_tag = sign_packet(kSession, sign::kKeepalive);
    // Neither the sign tag (0x6F) nor the data tag (0xDE).
    other_tag[10] = 0x70;
    const Bytes malformed[] = {
        {},
        Bytes(12, 0),
        register_high,
        register_type,
        keepalive_type,
        long_keepalive,
        header_length,
        other_tag,
        sign_packet(kSession, sign::kReconnect),  // a server's sign
        sign_packet(kSession, 0x40),
    };
    for (const auto& datagram : malformed)
        EXPECT_FALSE(server.on_datagram(datagram, kClient));
    EXPECT_EQ(server.stats().malformed, std::size(malformed));

    EXPECT_FALSE(server.on_datagram(sign_packet(kSession + 1, sign::kKeepalive), kClient));
    // These 40 bytes would not open either, yet the packet counts as wrong_session: the identifier
    // is judged before the cipher is tried.
    EXPECT_FALSE(server.on_datagram(data_packet(0, Bytes(40, 1)), kClient));
    EXPECT_EQ(server.stats().wrong_session, 2u);
    EXPECT_EQ(server.stats().keepalives, 0u);
    // A dropped datagram must not set the client, or a stray sender could draw the server's
    // replies to itself.
    EXPECT_FALSE(server.client());
}

TEST_F(TunnelPeerServer, OpensDataIntoTheSinkAndSealsRepliesToTheLastClient) {
    TunnelServer server = make();
    auto cipher = SessionCipher::create(kKey, kNonce);
    // The first byte, 0x45, marks the packet as IPv4.
    const Bytes ping(28, 0x45);
    // Data gets no answer of its own; its effect is the packet in the sink.
    EXPECT_FALSE(server.on_datagram(data_packet(kSession, cipher->seal(ping)), kClient));
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0], ping);

    Bytes tampered = data_packet(kSession, cipher->seal(ping));
    tampered.back() ^= 1;
    EXPECT_FALSE(server.on_datagram(tampered, kClient));
    EXPECT_EQ(server.stats().bad_tags, 1u);
    EXPECT_EQ(sink.packets.size(), 1u);

    // This keepalive moves the server's client from kClient to kOtherClient, so the reply below
    // must go to the new port.
    ASSERT_TRUE(server.on_datagram(sign_packet(kSession, sign::kKeepalive), kOtherClient));
    const Bytes reply(28, 0x46);
    auto out = server.on_sink_packet(reply);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->to, kOtherClient);
    // Sealing the same packet with the same key and nonce gives the same bytes, so the test can
    // compare whole datagrams.
    EXPECT_EQ(out->datagram, data_packet(kSession, cipher->seal(reply)));
    EXPECT_FALSE(server.on_sink_packet(Bytes(40, 0x60)));  // IPv6 stays on the server
    EXPECT_EQ(server.stats().data_in, 1u);
    EXPECT_EQ(server.stats().data_out, 1u);
}

TEST_F(TunnelPeerServer, WithoutACipherDataTravelsInClear) {
    TunnelServer server = make(std::nullopt, false);
    const Bytes packet(20, 0x45);
    server.on_datagram(data_packet(kSession, packet), kClient);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0], packet);
    auto out = server.on_sink_packet(packet);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->datagram, data_packet(kSession, packet));
}

TEST_F(TunnelPeerServer, MutedServerAnswersNothing) {
    TunnelServer server = make();
    // Makes a client known first, so that the silence of on_sink_packet() below comes from muting
    // and not from a missing client.
    ASSERT_TRUE(server.on_datagram(register_packet(""), kClient));
    server.set_muted(true);
    EXPECT_FALSE(server.on_datagram(sign_packet(kSession, sign::kKeepalive), kClient));
    EXPECT_FALSE(server.on_sink_packet(Bytes(20, 0x45)));
    // Counts the muted keepalive only; the packet from the sink side adds nothing.
    EXPECT_EQ(server.stats().muted, 1u);
    server.set_muted(false);
    EXPECT_TRUE(server.on_datagram(sign_packet(kSession, sign::kKeepalive), kClient));
}

TEST_F(TunnelPeerServer, SignsOnRequestGoToTheLastClient) {
    TunnelServer server = make();
    EXPECT_FALSE(server.sign_to_client(sign::kReconnect, kSession));
    server.on_datagram(register_packet(""), kClient);
    // The session is sent as the caller gives it, without a check against the configured one; that
    // is how a stale sign can be made.
    auto out = server.sign_to_client(sign::kReconnect, kSession - 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->to, kClient);
    EXPECT_EQ(out->datagram, sign_packet(kSession - 1, sign::kReconnect));
}

TEST_F(TunnelPeerServer, RelayModeUnwrapsGoodFramesAndCountsBadOnes) {
    ServerConfig config;
    config.session_id = kSession;
    config.relay = RelayExpectation{kSession, {10, 0, 0, 1}, 443, {1, 2, 3, 4, 5, 6, 7, 8}};
    TunnelServer server(std::move(config), &sink);
    const Bytes inner = sign_packet(kSession, sign::kKeepalive);
    Bytes frame{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x0F, 0x00, 0x6F, 0x00,
                0x0D, 0xFF, 0xC8, 0x64, 0x0C, 0x0A, 0x00, 0x00, 0x01, 0x01, 0xBB};
    auto proof = relay_proof(inner, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(proof);
    frame.insert(frame.end(), proof->begin(), proof->end());
    frame.insert(frame.end(), inner.begin(), inner.end());

    auto out = server.on_datagram(frame, kClient);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->datagram, sign_packet(kSession, sign::kKeepaliveSuccess));  // unwrapped
    // A valid keepalive without its frame is a bad frame in relay mode.
    EXPECT_FALSE(server.on_datagram(inner, kClient));
    // Turns the address into 10.0.0.2. The proof covers only the inner datagram and still fits, so
    // the address check alone must refuse the frame.
    frame[20] = 2;
    EXPECT_FALSE(server.on_datagram(frame, kClient));
    EXPECT_EQ(server.stats().bad_frames, 2u);
    EXPECT_EQ(server.stats().keepalives, 1u);
}

TEST_F(TunnelPeerServer, RandomDatagramsAreDroppedWithoutHarm) {
    TunnelServer server = make();
    // The fixed seed gives the same datagrams on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    for (int i = 0; i < 2000; ++i) {
        Bytes datagram(random() % 80);
        for (auto& b : datagram)
            b = static_cast<std::uint8_t>(random());
        // Purely random bytes would nearly all fail at the header. Every second datagram of 13
        // bytes or more therefore gets a valid one, with the data tag when i is a multiple of 4
        // and the sign tag otherwise.
        if (datagram.size() >= 13 && i % 2 == 0) {  // a plausible header in front
            const Bytes header = data_packet(kSession, {});
            std::copy(header.begin(), header.end(), datagram.begin());
            datagram[10] = (i % 4 == 0) ? 0xDE : 0x6F;
        }
        server.on_datagram(datagram, kClient);
    }
    // The forged headers have kTypeSession, which no Register may have, and random payloads do not
    // pass the cipher.
    EXPECT_EQ(server.stats().data_in + server.stats().registers, 0u);
    EXPECT_TRUE(sink.packets.empty());
}

}  // namespace
}  // namespace tunnel_peer
