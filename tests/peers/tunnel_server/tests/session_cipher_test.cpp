/*
 * Checks SessionCipher against a fixed vector, against altered and short input, and against keys
 * and nonces of the wrong length.
 */
#include "session_cipher.h"

#include <gtest/gtest.h>

namespace tunnel_peer {
namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kNonce = "nonce-012345";

// A 20-byte IPv4 header, sealed under kKey and kNonce without additional data.
const Bytes kPacket{0x45, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01,
                    0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0x02};
// 36 bytes: the 20 of the packet and 16 more that sealing adds.
const Bytes kSealed{0x29, 0x5d, 0x4a, 0x3a, 0xb4, 0x48, 0x2c, 0x78, 0x12, 0xd4, 0x83, 0xc7,
                    0x81, 0x9b, 0x9d, 0x88, 0xe9, 0xc2, 0xc1, 0xd4, 0x3c, 0xc9, 0x33, 0x15,
                    0x10, 0x7a, 0xbf, 0xcf, 0x98, 0xd5, 0xe0, 0xa1, 0xef, 0x41, 0x70, 0x3e};

TEST(TunnelPeerCipher, SealsAndOpensTheKnownVector) {
    auto cipher = SessionCipher::create(kKey, kNonce);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->seal(kPacket), kSealed);
    EXPECT_EQ(cipher->open(kSealed), kPacket);
}

TEST(TunnelPeerCipher, RefusesTamperedAndShortPayloads) {
    auto cipher = SessionCipher::create(kKey, kNonce);
    ASSERT_TRUE(cipher);
    // Steps of 7 hit bytes 0, 7 and 14 of the encrypted packet and 21, 28 and 35 of the 16 bytes
    // behind it, the last byte included.
    for (std::size_t i = 0; i < kSealed.size(); i += 7) {
        Bytes tampered = kSealed;
        tampered[i] ^= 0x80;
        EXPECT_FALSE(cipher->open(tampered)) << "byte " << i;
    }
    // 15 bytes are fewer than sealing adds to an empty packet.
    EXPECT_FALSE(cipher->open(ByteView(kSealed).first(15)));
    // An empty packet opens to empty Bytes, which differs from the nullopt of a refusal.
    EXPECT_EQ(cipher->open(cipher->seal({})), Bytes{});
}

// The key must have exactly 32 bytes and the nonce 12. A nonce of the right length that differs in
// one character is accepted, but does not open kSealed.
TEST(TunnelPeerCipher, KeyAndNonceMustHaveTheirLengths) {
    EXPECT_FALSE(SessionCipher::create(kKey.substr(1), kNonce));
    EXPECT_FALSE(SessionCipher::create(std::string(kKey) + "x", kNonce));
    EXPECT_FALSE(SessionCipher::create(kKey, kNonce.substr(1)));
    auto other = SessionCipher::create(kKey, "nonce-012346");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->open(kSealed));
}

}  // namespace
}  // namespace tunnel_peer
