// Published test vectors through the library's own wrappers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "aead.h"
#include "digest.h"
#include "test_support.h"

using namespace packet_test;

namespace {

// RFC 8439 section 2.8.2.
const Bytes kKey = from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
// Twelve bytes, the nonce length of the IETF form of ChaCha20-Poly1305. The libsodium call further
// down is given this same array, so it has to keep that length.
const Bytes kNonce = from_hex("070000004041424344454647");
const Bytes kAad = from_hex("50515253c0c1c2c3c4c5c6c7");
const std::string kPlain =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";
// 114 bytes, as many as the plaintext, because a stream cipher adds no padding. That is one full
// 64-byte ChaCha20 block and 50 bytes of a second, so the block counter is exercised too. The tag
// is kept apart because the wrappers pass it through a pointer of its own.
const Bytes kCipher = from_hex(
    "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
    "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
    "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
    "3ff4def08e4b7a9de576d26586cec64b6116");
const Bytes kTag = from_hex("1ae10b594f09e26a7e902ecbd0600691");

// Seals the RFC plaintext and compares ciphertext and tag separately. Comparing as hexadecimal
// text makes a mismatch readable in the test output.
TEST(Aead, Rfc8439SealVector) {
    Bytes out(kPlain.size());
    uint8_t tag[16];
    ASSERT_TRUE(tunnel::aead_seal(kKey.data(), kNonce.data(), kAad,
                                  reinterpret_cast<const uint8_t*>(kPlain.data()), kPlain.size(),
                                  out.data(), tag));
    EXPECT_EQ(to_hex(out), to_hex(kCipher));
    EXPECT_EQ(to_hex(tag, 16), to_hex(kTag));
}

// Opens the RFC vector first, which shows that key, nonce and aad are right. The refusals that
// follow can then only come from the single changed bit.
TEST(Aead, Rfc8439OpenVectorAndTampering) {
    Bytes out(kCipher.size(), 0x55);
    ASSERT_TRUE(tunnel::aead_open(kKey.data(), kNonce.data(), kAad, kCipher.data(), kCipher.size(),
                                  kTag.data(), out.data()));
    EXPECT_EQ(std::string(out.begin(), out.end()), kPlain);

    // A changed bit anywhere (ciphertext, tag, aad) is refused and the output stays as it was.
    Bytes bad_cipher = kCipher;
    bad_cipher[40] ^= 0x01;
    Bytes bad_tag = kTag;
    // The top bit of the last tag byte, so a comparison that stops short of 16 bytes would be
    // noticed.
    bad_tag[15] ^= 0x80;
    Bytes bad_aad = kAad;
    bad_aad[0] ^= 0x01;
    // The members are references to the vectors above, which must outlive the table. Each row
    // swaps in exactly one changed input and keeps the other two intact.
    const struct {
        const Bytes& cipher;
        const Bytes& tag;
        const Bytes& aad;
    } cases[] = {{bad_cipher, kTag, kAad}, {kCipher, bad_tag, kAad}, {kCipher, kTag, bad_aad}};
    for (const auto& c : cases) {
        // A fresh buffer for each case, filled with 0x55 so that written plaintext or a zeroed
        // output would both show as a difference.
        Bytes untouched(kCipher.size(), 0x55);
        EXPECT_FALSE(tunnel::aead_open(kKey.data(), kNonce.data(), c.aad, c.cipher.data(),
                                       c.cipher.size(), c.tag.data(), untouched.data()));
        EXPECT_EQ(untouched, Bytes(kCipher.size(), 0x55));
    }
}

// libsodium does the sealing here, so an error shared by the library's own seal and open cannot
// hide. The lengths sit around the 16-byte Poly1305 block and the 64-byte ChaCha20 block, then go
// on to packet-sized and larger inputs.
TEST(Aead, OpenAgreesWithLibsodiumAcrossBlockBoundaries) {
    for (std::size_t length : {0u, 1u, 15u, 16u, 63u, 64u, 65u, 1320u, 16368u}) {
        SCOPED_TRACE(length);
        Bytes plain(length);
        for (std::size_t i = 0; i < length; ++i)
            plain[i] = static_cast<uint8_t>(i * 7);
        // libsodium appends the 16-byte tag to the ciphertext. The wrapper wants it separately, so
        // the tag pointer passed below is sealed.data() + length.
        Bytes sealed(length + 16);
        unsigned long long sealed_length = 0;
        crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &sealed_length, plain.data(),
                                                  length, nullptr, 0, nullptr, kNonce.data(),
                                                  kKey.data());
        // One spare byte keeps the vector non-empty, and its pointer usable, when the length is 0.
        // The comparison below therefore covers only the first length bytes.
        Bytes opened(length + 1);
        ASSERT_TRUE(tunnel::aead_open(kKey.data(), kNonce.data(), {}, sealed.data(), length,
                                      sealed.data() + length, opened.data()));
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened.begin()));
    }
}

// The prepared key stream must give what the general path gives, on both sides of the stream's
// end, with additional data, in place, and refuse what does not open without touching the output.
TEST(Aead, PreparedStreamAgreesWithTheGeneralPath) {
    // The stream is prepared once and used for each length below, which works because key and
    // nonce stay the same throughout.
    auto stream = std::make_unique<tunnel::AeadKeyStream>();
    ASSERT_TRUE(tunnel::aead_prepare(kKey.data(), kNonce.data(), *stream));
    constexpr std::size_t kEnd = tunnel::AeadKeyStream::kBytes;
    // The short lengths straddle 8 and 64 bytes. The last four straddle kEnd, where the prepared
    // bytes run out and the result must still match the general path.
    for (std::size_t length :
         {0ul, 1ul, 7ul, 8ul, 9ul, 64ul, 65ul, 1320ul, kEnd - 1, kEnd, kEnd + 1, kEnd + 100}) {
        SCOPED_TRACE(length);
        Bytes plain(length);
        for (std::size_t i = 0; i < length; ++i)
            plain[i] = static_cast<uint8_t>(i * 13 + 1);
        Bytes expected(length);
        uint8_t expected_tag[16];
        // The overload without a stream supplies the reference ciphertext and tag.
        ASSERT_TRUE(tunnel::aead_seal(kKey.data(), kNonce.data(), kAad, plain.data(), length,
                                      expected.data(), expected_tag));

        Bytes sealed = plain;  // sealed in place
        uint8_t tag[16];
        // Input and output are the same pointer, so the overload must not read a plaintext byte
        // after overwriting it.
        ASSERT_TRUE(tunnel::aead_seal(*stream, kKey.data(), kNonce.data(), kAad, sealed.data(),
                                      length, sealed.data(), tag));
        EXPECT_EQ(sealed, expected);
        EXPECT_EQ(to_hex(tag, 16), to_hex(expected_tag, 16));

        Bytes opened(length, 0x55);
        ASSERT_TRUE(tunnel::aead_open(*stream, kKey.data(), kNonce.data(), kAad, sealed.data(),
                                      length, tag, opened.data()));
        EXPECT_EQ(opened, plain);

        // The damaged tag byte moves with the length: 65 changes byte 1 and 1320 changes byte 8.
        // Different tag positions are thus covered without an inner loop.
        tag[length % 16] ^= 0x20;
        Bytes untouched(length, 0x55);
        EXPECT_FALSE(tunnel::aead_open(*stream, kKey.data(), kNonce.data(), kAad, sealed.data(),
                                       length, tag, untouched.data()));
        EXPECT_EQ(untouched, Bytes(length, 0x55));
    }
}

std::string hmac_hex(const Bytes& key, const Bytes& data) {
    return tunnel::hmac_sha256_hex(key, data);
}

// Cases 1 to 4, 6 and 7 of the RFC. Case 5 is about a tag cut to 128 bits, while this wrapper is
// compared on the full 64 hexadecimal digits.
TEST(HmacSha256, Rfc4231Cases) {
    const struct {
        Bytes key;
        Bytes data;
        const char* mac;
    } cases[] = {
        {Bytes(20, 0x0b), bytes_of("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        // Keys longer than the 64-byte block are hashed first.
        {Bytes(131, 0xaa), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Bytes(131, 0xaa),
         bytes_of("This is a test using a larger than block-size key and a larger than "
                  "block-size data. The key needs to be hashed before being used by the HMAC "
                  "algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hmac_hex(c.key, c.data), c.mac);
}

// The 62-byte text leaves no room in its 64-byte block for the padding byte and the 8-byte length,
// so padding spills into a second block. The 80-byte text needs two blocks for its data alone.
TEST(Md5, Rfc1321Suite) {
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {std::string(
             "12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        uint8_t digest[16];
        // The wrapper digests two parts in sequence; the empty second part leaves the digest that
        // of the text alone.
        ASSERT_TRUE(tunnel::md5(bytes_of(c.text), {}, digest));
        EXPECT_EQ(to_hex(digest, 16), c.digest) << c.text;
    }
    // Two parts digest as their concatenation.
    uint8_t split[16];
    ASSERT_TRUE(tunnel::md5(bytes_of("message "), bytes_of("digest"), split));
    EXPECT_EQ(to_hex(split, 16), "f96b697d7cb7938d525a2f31aaf161d0");
}

}  // namespace
