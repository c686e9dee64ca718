// The executable on loopback: Register, Keepalive and Disconnect over real UDP, and the control
// channel's commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <quorvane/build_config.h>

#include "relay_frame.h"
#include "server_process.h"
#include "session_cipher.h"

namespace tunnel_peer {
namespace {

using namespace std::chrono_literals;
using testing::ServerProcess;
using testing::UdpClient;

constexpr std::uint64_t kSession = 77;

// Builds a Register by hand: four arbitrary bytes and four zero bytes where the session identifier
// goes, type 0, the sign tag, header length 13, then a sign body with code 0x02 and the session
// text.
Bytes register_packet(std::string_view text) {
    Bytes out{0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0x00, 0x00, 0x6F, 0x00, 0x0D, 0, 0, 0x0A, 0x02};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Gives each test a fresh server process and a client socket connected to it. The server gets no
// --tun, so data packets are opened and counted but go to no interface.
class TunnelPeerProcess : public ::testing::Test {
 protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time off each other's control
        // socket.
        control_ = "/tmp/tunnel_peer_" + std::to_string(getpid()) + ".sock";
        server_at_ = Endpoint{{127, 0, 0, 1}, testing::free_udp_port()};
        server_ = std::make_unique<ServerProcess>(std::vector<std::string>{
            "--listen", server_at_.to_string(), "--session-id", std::to_string(kSession),
            "--session-text", "abc", "--key", "0123456789abcdef0123456789abcdef", "--nonce",
            "nonce-012345", "--control", control_});
        // A fatal failure here makes gtest skip the test body, so the tests can rely on a running
        // server and a connected client.
        ASSERT_TRUE(server_->running());
        ASSERT_TRUE(client_.connect_to(server_at_));
    }

    // Sends one request and gives the next datagram, or nullopt once wait has passed. Tests that
    // expect silence pass 300ms, because they always sit through the whole wait.
    std::optional<Bytes> exchange(ByteView request, std::chrono::milliseconds wait = 2s) {
        client_.send_to(server_at_, request);
        return client_.receive(wait);
    }

    std::string control(const std::string& line) {
        return testing::control_request(control_, line);
    }

    std::string control_;
    Endpoint server_at_;
    std::unique_ptr<ServerProcess> server_;
    UdpClient client_;
};

TEST_F(TunnelPeerProcess, RegisterKeepaliveDisconnectRoundTrip) {
    EXPECT_FALSE(exchange(register_packet("abx"), 300ms).has_value())
        << "wrong session text answered";
    EXPECT_EQ(exchange(register_packet("abc")), sign_packet(kSession, sign::kRegisterSuccess));
    EXPECT_EQ(exchange(sign_packet(kSession, sign::kKeepalive)),
              sign_packet(kSession, sign::kKeepaliveSuccess));
    EXPECT_EQ(exchange(sign_packet(kSession, sign::kDisconnect)),
              sign_packet(kSession, sign::kDisconnectSuccess));
    // Three bytes cannot hold the 13-byte header, so this is the malformed=1 below. The wait also
    // gives the server time to count it before the stats are asked for over the other socket.
    EXPECT_FALSE(exchange(Bytes{1, 2, 3}, 300ms).has_value());
    // Each exchange above shows up once: "abx" as refused, "abc" as registers, then the keepalive,
    // the disconnect and the short datagram.
    EXPECT_EQ(control("stats"),
              "registers=1 refused=1 keepalives=1 disconnects=1 data_in=0 data_out=0 "
              "bad_frames=0 bad_tags=0 malformed=1 wrong_session=0 muted=0 signs_sent=0");
    EXPECT_EQ(server_->stop(), 0);
}

TEST_F(TunnelPeerProcess, MuteStopsAnswersUntilUnmute) {
    EXPECT_EQ(control("mute"), "ok");
    EXPECT_FALSE(exchange(register_packet("abc"), 300ms).has_value());
    EXPECT_EQ(control("unmute"), "ok");
    EXPECT_TRUE(exchange(register_packet("abc")).has_value());
    EXPECT_EQ(control("bogus"), "error unknown command bogus");
}

TEST_F(TunnelPeerProcess, ReconnectAndStaleSignsReachTheClient) {
    // The server learns where its client is from the datagrams it receives, so before the first
    // Register there is nobody to send a sign to.
    EXPECT_EQ(control("reconnect"), "error no client yet");
    ASSERT_TRUE(exchange(register_packet("abc")).has_value());
    EXPECT_EQ(control("reconnect"), "ok");
    EXPECT_EQ(client_.receive(2s), sign_packet(kSession, sign::kReconnect));
    EXPECT_EQ(control("stale"), "ok");
    // A stale sign carries the identifier one below the session, here 76. Without an argument the
    // command sends a Reconnect.
    EXPECT_EQ(client_.receive(2s), sign_packet(kSession - 1, sign::kReconnect));
    EXPECT_EQ(control("stale keepalive-success"), "ok");
    EXPECT_EQ(client_.receive(2s), sign_packet(kSession - 1, sign::kKeepaliveSuccess));
}

TEST_F(TunnelPeerProcess, SpoofedSignComesFromAnotherPort) {
    UdpClient open_client;  // not connected: it sees what an off-path sender sends
    open_client.send_to(server_at_, register_packet("abc"));
    ASSERT_TRUE(open_client.receive(2s).has_value());
    EXPECT_EQ(control("spoof"), "ok");
    Endpoint from;
    auto sign = open_client.receive(2s, &from);
    ASSERT_TRUE(sign.has_value());
    EXPECT_EQ(*sign, sign_packet(kSession, sign::kReconnect));
    EXPECT_EQ(from.address, server_at_.address);
    // Only the port tells the spoofed sign from a real one: address, session and code are those
    // the server itself would send.
    EXPECT_NE(from.port, server_at_.port);
}

TEST_F(TunnelPeerProcess, SpoofedSignNeverReachesAConnectedClient) {
    // The kernel hands a connected UDP socket only datagrams from its peer's address and port, so
    // the sign from another port is dropped before receive() can see it.
    ASSERT_TRUE(exchange(register_packet("abc")).has_value());
    EXPECT_EQ(control("spoof 0x40"), "ok");
    EXPECT_FALSE(client_.receive(300ms).has_value());
}

TEST_F(TunnelPeerProcess, DataWithoutTunIsOpenedAndCounted) {
    auto cipher = SessionCipher::create("0123456789abcdef0123456789abcdef", "nonce-012345");
    client_.send_to(server_at_, data_packet(kSession, cipher->seal(Bytes(20, 0x45))));
    Bytes bad = data_packet(kSession, cipher->seal(Bytes(20, 0x45)));
    // Byte 20 is byte 7 of the sealed payload, behind the 13-byte header. The header stays valid,
    // so the packet gets as far as the cipher and fails there.
    bad[20] ^= 1;
    client_.send_to(server_at_, bad);
    ASSERT_TRUE(exchange(sign_packet(kSession, sign::kKeepalive)).has_value());  // in order
    const std::string stats = control("stats");
    // The space after the number is part of the match; without it "data_in=1" would also accept 10
    // or 17.
    EXPECT_NE(stats.find("data_in=1 "), std::string::npos) << stats;
    EXPECT_NE(stats.find("bad_tags=1 "), std::string::npos) << stats;
}

// A burst from two senders, interleaved and sent before either reads, is answered datagram by
// datagram, each answer to its own sender.
TEST_F(TunnelPeerProcess, EveryDatagramOfABurstIsAnsweredToItsSender) {
    // 103 datagrams from each sender, so 206 arrive at the server's one port.
    constexpr int kEach = 3 * 32 + 7;
    UdpClient first;
    UdpClient second;
    // Nothing is read until all is sent, so the answers wait in the clients' socket buffers.
    for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(first.send_to(server_at_, sign_packet(kSession, sign::kKeepalive)));
        ASSERT_TRUE(second.send_to(server_at_, sign_packet(kSession, sign::kDisconnect)));
    }
    for (int i = 0; i < kEach; ++i) {
        // ASSERT ends the test at the first missing answer; otherwise each later receive could
        // wait its full two seconds too.
        ASSERT_EQ(first.receive(2s), sign_packet(kSession, sign::kKeepaliveSuccess)) << i;
        ASSERT_EQ(second.receive(2s), sign_packet(kSession, sign::kDisconnectSuccess)) << i;
    }
    const std::string stats = control("stats");
    EXPECT_NE(stats.find("keepalives=" + std::to_string(kEach) + " "), std::string::npos) << stats;
    EXPECT_NE(stats.find("disconnects=" + std::to_string(kEach) + " "), std::string::npos) << stats;
}

// "x" is no session number, so the server exits before its ready line. stop() is read here as a
// wait status, from which WEXITSTATUS takes the exit code 2.
TEST(TunnelPeerProcessStart, RefusesABadCommandLine) {
    ServerProcess server({"--listen", "127.0.0.1:1", "--session-id", "x"});
    EXPECT_FALSE(server.running());
    EXPECT_EQ(WEXITSTATUS(server.stop()), 2);
}

}  // namespace
}  // namespace tunnel_peer

namespace tunnel_peer {
namespace {

TEST(TunnelPeerProcessRelay, AnswersFramedDatagramsUnwrapped) {
    const Endpoint at{{127, 0, 0, 1}, testing::free_udp_port()};
    testing::ServerProcess server({"--listen", at.to_string(), "--session-id", "9", "--relay",
                                   "--server-address", "10.1.2.3:443"});
    ASSERT_TRUE(server.running());
    const Bytes inner = sign_packet(9, sign::kKeepalive);
    Bytes frame{9,    0,    0,    0,    0,    0,  0, 0, 0x0F, 0x00, 0x6F, 0x00,
                0x0D, 0xFF, 0xC8, 0x64, 0x0C, 10, 1, 2, 3,    0x01, 0xBB};
    // The macro supplies the initializer of the constant, and the proof is computed over the inner
    // datagram alone.
    auto proof = relay_proof(inner, RelayProofConstant QUORVANE_RELAY_PROOF);
    ASSERT_TRUE(proof);
    frame.insert(frame.end(), proof->begin(), proof->end());
    frame.insert(frame.end(), inner.begin(), inner.end());
    testing::UdpClient client;
    client.send_to(at, inner);  // unframed: dropped
    client.send_to(at, frame);
    EXPECT_EQ(client.receive(2s), sign_packet(9, sign::kKeepaliveSuccess));
    // Both datagrams would get the same answer, so only this silence after the first one shows
    // that the unframed keepalive was dropped.
    EXPECT_FALSE(client.receive(200ms).has_value());
}

}  // namespace
}  // namespace tunnel_peer
