// Cipher handles, sealing and opening through the C interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "test_support.h"
#include "tunnel.h"

using namespace packet_test;

namespace {

// Seals and opens IPv4 packets through handles made from a key and a nonce, and checks the return
// value, the reported length and the output bytes together. The fixture first installs route lists
// that let every IPv4 destination through, as tunnel_encrypt consults them before it looks at the
// handle. Fixed bytes and libsodium serve as outside references for the sealed form. Marker values
// such as 0xEE and 1234 are put into outputs beforehand, so a write that must not happen becomes
// visible.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kNonce = "abcdefghijkl";

using HandlePtr = std::unique_ptr<_Hander, decltype(&tunnel_free)>;

// The handle is released by tunnel_free when the pointer goes out of scope, also when an assertion
// ends the test early.
HandlePtr make(const char* algorithm, const char* key, const char* nonce) {
    return HandlePtr(tunnel_new(algorithm, key, nonce), &tunnel_free);
}

class Cipher : public ::testing::Test {
 protected:
    void SetUp() override {
        // The lists are not part of any handle, so a test that changes them affects later calls on
        // every handle; each test starts from this state.
        auto r = install_lists("alice", "0.0.0.0/0", "");
        ASSERT_EQ(r.routes, 0);
        ASSERT_EQ(r.disable_routes, 0);
    }
};

TEST_F(Cipher, SealFixtureMatchesIndependentImplementation) {
    auto handle = make("chacha20", kKey, kNonce);
    EXPECT_EQ(handle->kind, 9);
    const Bytes packet = ipv4_packet(ip(10, 0, 0, 1));
    Bytes out(64, 0);
    uint32_t out_length = 0;
    // 20 bytes of packet and 16 of tag make 36, given both as the result and through the length
    // pointer.
    ASSERT_EQ(tunnel_encrypt(handle.get(), packet.data(), 20, out.data(), &out_length), 36);
    EXPECT_EQ(out_length, 36u);
    EXPECT_EQ(to_hex(out.data(), 36),
              "591798fdb2e022ff4c464afc9f5792305bc1c91a4775e0330fe3c902570866799101c23c");

    Bytes opened(36, 0);
    // Starts at a wrong value, so 20 can only come from tunnel_decrypt.
    uint32_t opened_length = 99;
    tunnel_decrypt(handle.get(), out.data(), 36, opened.data(), &opened_length);
    ASSERT_EQ(opened_length, 20u);
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), opened.begin()));
}

TEST_F(Cipher, SealedPacketsOpenWithLibsodiumAtEverySize) {
    auto handle = make("chacha20", kKey, kNonce);
    // From a bare IPv4 header to the largest total length its 16-bit field can state; 16368 is the
    // size that seals to exactly 16384.
    for (std::size_t length : {20u, 21u, 64u, 576u, 1320u, 16368u, 16384u, 16385u, 65535u}) {
        SCOPED_TRACE(length);
        const Bytes packet = ipv4_packet(ip(8, 8, 8, 8), length);
        Bytes sealed(length + 16);
        uint32_t sealed_length = 0;
        ASSERT_EQ(tunnel_encrypt(handle.get(), packet.data(), static_cast<uint32_t>(length),
                                 sealed.data(), &sealed_length),
                  static_cast<int32_t>(length + 16));
        Bytes plain(length);
        unsigned long long plain_length = 0;
        // Opens with the raw bytes of the key and nonce texts and no associated data, so the
        // sealed form is plain ChaCha20-Poly1305 with the tag at the end.
        ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(
                      plain.data(), &plain_length, nullptr, sealed.data(), sealed.size(), nullptr,
                      0, reinterpret_cast<const unsigned char*>(kNonce),
                      reinterpret_cast<const unsigned char*>(kKey)),
                  0);
        EXPECT_EQ(plain, packet);
    }
}

TEST_F(Cipher, PacketsThatAreNotIpv4GiveMinusOneAndTouchNothing) {
    auto handle = make("chacha20", kKey, kNonce);
    // As long as the longest case, so every stated length lies within the buffer.
    Bytes packet = ipv4_packet(ip(10, 0, 0, 1), 65536);
    // Lengths 0 and 19 are below the smallest IPv4 header, 0x60 and 0x00 carry another version
    // number, and 65536 is one more than an IPv4 packet can be.
    const struct {
        uint32_t length;
        uint8_t first;
    } cases[] = {{0, 0x45}, {19, 0x45}, {20, 0x60}, {20, 0x00}, {65536, 0x45}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        packet[0] = c.first;
        // Small on purpose: a refused packet must not write even one byte here.
        Bytes out(16, 0xEE);
        uint32_t out_length = 1234;
        EXPECT_EQ(tunnel_encrypt(handle.get(), packet.data(), c.length, out.data(), &out_length),
                  -1);
        EXPECT_EQ(out_length, 1234u);
        EXPECT_EQ(out, Bytes(16, 0xEE));
    }
}

TEST_F(Cipher, NullArgumentsGiveZeroWithTheDiagnostic) {
    auto handle = make("chacha20", kKey, kNonce);
    const Bytes packet = ipv4_packet(ip(10, 0, 0, 1));
    Bytes out(36);
    uint32_t out_length = 7;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(tunnel_encrypt(nullptr, packet.data(), 20, out.data(), &out_length), 0);
    EXPECT_EQ(tunnel_encrypt(handle.get(), nullptr, 20, out.data(), &out_length), 0);
    EXPECT_EQ(tunnel_encrypt(handle.get(), packet.data(), 20, nullptr, &out_length), 0);
    EXPECT_EQ(tunnel_encrypt(handle.get(), packet.data(), 20, out.data(), nullptr), 0);
    // Pushes out what stdio still buffers, so all four lines are in the text that is compared.
    std::fflush(stdout);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out_length, 7u);
    EXPECT_EQ(printed,
              "encrypt param is null\nencrypt param is null\n"
              "encrypt param is null\nencrypt param is null\n");

    // tunnel_decrypt returns at once on any null argument.
    uint32_t opened_length = 7;
    // The same buffer serves as input and output, as no call may get as far as opening it.
    tunnel_decrypt(nullptr, out.data(), 36, out.data(), &opened_length);
    tunnel_decrypt(handle.get(), nullptr, 36, out.data(), &opened_length);
    tunnel_decrypt(handle.get(), out.data(), 36, nullptr, &opened_length);
    tunnel_decrypt(handle.get(), out.data(), 36, out.data(), nullptr);
    EXPECT_EQ(opened_length, 7u);
}

TEST_F(Cipher, HandlesThatCannotSealProduceNothingAfterTheFilter) {
    ::testing::internal::CaptureStdout();
    // Two kinds of failure: with kind 0 the handle has no state at all, while with kind 9 it has
    // one that still cannot seal.
    const struct {
        const char* name;
        const char* algorithm;
        const char* key;
        const char* nonce;
        uint8_t kind;
    } cases[] = {
        {"key of 31", "chacha20", "0123456789abcdef0123456789abcde", kNonce, 0},
        {"key of 33", "chacha20", "0123456789abcdef0123456789abcdef0", kNonce, 0},
        {"sm2", "sm2", kKey, kNonce, 9},
        {"null algorithm text", "null", kKey, kNonce, 9},
        {"nonce of 11", "chacha20", kKey, "abcdefghijk", 9},
        {"nonce of 13", "chacha20", kKey, "abcdefghijklm", 9},
        {"invalid UTF-8 nonce", "chacha20", kKey, "abcdefghijk\xC0", 0},
        {"missing key", "chacha20", nullptr, kNonce, 0},
        {"missing nonce", "chacha20", kKey, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = make(c.algorithm, c.key, c.nonce);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->kind, c.kind);
        EXPECT_EQ(handle->state == nullptr, c.kind == 0);

        const Bytes packet = ipv4_packet(ip(10, 0, 0, 1));
        Bytes out(36, 0xEE);
        uint32_t out_length = 1234;
        EXPECT_EQ(tunnel_encrypt(handle.get(), packet.data(), 20, out.data(), &out_length), 0);
        // Unlike a filter refusal, which leaves the length alone, a handle that cannot seal sets
        // it to 0.
        EXPECT_EQ(out_length, 0u);
        // The filter runs before the handle is looked at.
        const Bytes unrouted = ipv4_packet(ip(10, 0, 0, 1));
        install_lists("alice", "192.168.0.0/16", "");
        out_length = 1234;
        EXPECT_EQ(tunnel_encrypt(handle.get(), unrouted.data(), 20, out.data(), &out_length), -3);
        EXPECT_EQ(out_length, 1234u);
        // Without this the next case would get -3 instead of 0 from its first seal.
        install_lists("alice", "0.0.0.0/0", "");
        uint32_t opened_length = 1234;
        tunnel_decrypt(handle.get(), out.data(), 36, out.data(), &opened_length);
        EXPECT_EQ(opened_length, 0u);
    }
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("------ new param is null\n"), std::string::npos);
}

TEST_F(Cipher, PayloadsThatDoNotOpenLeaveTheOutputUntouched) {
    auto handle = make("chacha20", kKey, kNonce);
    const Bytes packet = ipv4_packet(ip(10, 0, 0, 1));
    Bytes sealed(36);
    uint32_t sealed_length = 0;
    ASSERT_EQ(tunnel_encrypt(handle.get(), packet.data(), 20, sealed.data(), &sealed_length), 36);

    Bytes flipped = sealed;
    // Bytes 0 to 19 are ciphertext and 20 to 35 the tag, so index 5 damages the first and index 35
    // the second.
    flipped[5] ^= 0x04;
    Bytes flipped_tag = sealed;
    flipped_tag[35] ^= 0x01;
    const struct {
        const char* name;
        const Bytes payload;
        uint32_t length;
    } cases[] = {
        {"15 bytes", sealed, 15},
        {"bit changed in ciphertext", flipped, 36},
        {"bit changed in tag", flipped_tag, 36},
        {"truncated", sealed, 35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker must survive in full: plaintext that fails authentication may not reach the
        // caller.
        Bytes out(40, 0xEE);
        uint32_t out_length = 1234;
        tunnel_decrypt(handle.get(), c.payload.data(), c.length, out.data(), &out_length);
        EXPECT_EQ(out_length, 0u);
        EXPECT_EQ(out, Bytes(40, 0xEE));
    }
}

TEST_F(Cipher, TagOnlyPayloadOpensToEmptyPacket) {
    auto handle = make("chacha20", kKey, kNonce);
    uint8_t tag[16];
    unsigned long long tag_length = 0;
    // Sealing an empty message leaves just the 16-byte tag.
    crypto_aead_chacha20poly1305_ietf_encrypt(tag, &tag_length, nullptr, 0, nullptr, 0, nullptr,
                                              reinterpret_cast<const unsigned char*>(kNonce),
                                              reinterpret_cast<const unsigned char*>(kKey));
    // One byte is enough, as there is no plaintext to write.
    uint8_t out[1];
    uint32_t out_length = 99;
    tunnel_decrypt(handle.get(), tag, 16, out, &out_length);
    EXPECT_EQ(out_length, 0u);
}

TEST(CipherFree, NullIsIgnored) {
    tunnel_free(nullptr);
}

}  // namespace
