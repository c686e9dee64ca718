// The string crypto helpers: the standard vectors through the byte-level core, and the text rules.
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include "crypto_primitives.h"
#include "utils_help.h"

using namespace quorvane::app;

namespace {

// Checks the cryptography on two levels. The crypto functions take raw bytes and are held to
// published test vectors; for the ciphers, std::nullopt in place of an IV selects ECB, and the
// last argument turns padding on. The UtilsHelp ciphers take text, always pad and return Base64,
// and their decryption gives an empty string when the input does not fit. As the byte level is
// pinned by the vectors, many text tests compare two results with each other, or only their
// lengths, to show how keys and IVs are padded or cut.
QByteArray hex(const char* text) {
    // fromHex skips characters that are not hexadecimal digits, so a slip in a vector shows up as
    // a wrong length or a mismatch, not as an error here.
    return QByteArray::fromHex(text);
}

struct HmacVector {
    const char* name;
    // A string literal converts up to its first NUL. The literals used below contain none, so none
    // of them is shortened.
    QByteArray key;
    QByteArray data;
    const char* mac;  // may be a prefix (truncated test case)
};

}  // namespace

TEST(CryptoCore, HmacSha256MatchesRfc4231) {
    // Longer than the 64-byte block of SHA-256, so HMAC has to hash the key before using it.
    const QByteArray bigKey(131, '\xaa');
    const HmacVector vectors[] = {
        {"case 1", QByteArray(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"case 2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 3", QByteArray(20, '\xaa'), QByteArray(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"case 4", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
         QByteArray(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"case 5", QByteArray(20, '\x0c'), "Test With Truncation",
         "a3b6167473100ee06e0c796c2955552b"},
        {"case 6", bigKey, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"case 7", bigKey,
         "This is a test using a larger than block-size key and a larger than block-size data. The "
         "key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& v : vectors) {
        const QByteArray mac = crypto::hmacSha256(v.key, v.data).toHex();
        // A prefix match, because case 5 lists only the first 16 bytes, 32 digits. The size check
        // below makes sure that the full 32-byte value is returned all the same.
        EXPECT_TRUE(mac.startsWith(v.mac)) << v.name << ": " << mac.constData();
        EXPECT_EQ(mac.size(), 64) << v.name;
    }
}

TEST(CryptoCore, Aes128MatchesNistSp800_38a) {
    const QByteArray key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");
    // Four whole 16-byte blocks, so the calls without padding can take it as it is and return 64
    // bytes.
    const QByteArray plain =
        hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const QByteArray cbc =
        hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
            "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    const QByteArray ecb =
        hex("3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
            "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4");
    using crypto::CipherDirection;
    // F.2.1 / F.2.2 (CBC) and F.1.1 / F.1.2 (ECB).
    EXPECT_EQ(crypto::aes128(CipherDirection::Encrypt, key, QByteArrayView(iv), plain, false), cbc);
    EXPECT_EQ(crypto::aes128(CipherDirection::Decrypt, key, QByteArrayView(iv), cbc, false), plain);
    // Without an IV each block is encrypted by itself, which gives the ECB vector from the same
    // key and text.
    EXPECT_EQ(crypto::aes128(CipherDirection::Encrypt, key, std::nullopt, plain, false), ecb);
    EXPECT_EQ(crypto::aes128(CipherDirection::Decrypt, key, std::nullopt, ecb, false), plain);
    // With padding, the vectors are the first blocks of the longer ciphertext.
    const auto padded =
        crypto::aes128(CipherDirection::Encrypt, key, QByteArrayView(iv), plain, true);
    ASSERT_TRUE(padded);
    // The text already fills its blocks, so padding adds a whole one: 64 + 16 = 80.
    EXPECT_EQ(padded->size(), 80);
    EXPECT_TRUE(padded->startsWith(cbc));
    // Wrong sizes are failures, not crashes.
    EXPECT_FALSE(crypto::aes128(CipherDirection::Encrypt, key.left(15), std::nullopt, plain, true));
    // 20 bytes are not a whole number of 16-byte blocks, so they cannot be ciphertext.
    EXPECT_FALSE(
        crypto::aes128(CipherDirection::Decrypt, key, std::nullopt, plain.left(20), false));
}

TEST(CryptoCore, HmacSha1MatchesRfc2202) {
    const HmacVector vectors[] = {
        {"case 1", QByteArray(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"case 2", "Jefe", "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"case 3", QByteArray(20, '\xaa'), QByteArray(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"case 6", QByteArray(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const auto& v : vectors) {
        // Full equality here, since each of these vectors lists all 20 bytes, 40 digits.
        EXPECT_EQ(crypto::hmacSha1(v.key, v.data).toHex(), QByteArray(v.mac)) << v.name;
    }
    // The text form: key up to its first NUL, lower-case hexadecimal.
    EXPECT_EQ(UtilsHelp::yl_hmacSHA1(QStringLiteral("what do ya want for nothing?"),
                                     QStringLiteral("Jefe") + QChar(0) + "tail"),
              QStringLiteral("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"));
    // An empty key and an empty message are valid input and still give 20 bytes, 40 digits.
    EXPECT_EQ(UtilsHelp::yl_hmacSHA1(QString(), QString()).size(), 40);
}

TEST(CryptoCore, DesMatchesFips81) {
    // The "Now is the time for all " example in ECB and CBC.
    const QByteArray key = hex("0123456789abcdef");
    const QByteArray iv = hex("1234567890abcdef");
    // 24 bytes, exactly three DES blocks of 8, so it needs no padding in the four calls below.
    const QByteArray plain("Now is the time for all ");
    const QByteArray ecb = hex("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53");
    const QByteArray cbc = hex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    using crypto::CipherDirection;
    EXPECT_EQ(crypto::des(CipherDirection::Encrypt, key, std::nullopt, plain, false), ecb);
    EXPECT_EQ(crypto::des(CipherDirection::Decrypt, key, std::nullopt, ecb, false), plain);
    EXPECT_EQ(crypto::des(CipherDirection::Encrypt, key, QByteArrayView(iv), plain, false), cbc);
    EXPECT_EQ(crypto::des(CipherDirection::Decrypt, key, QByteArrayView(iv), cbc, false), plain);
    // PKCS#7 adds a whole block to 24 bytes; wrong sizes fail.
    const auto padded = crypto::des(CipherDirection::Encrypt, key, QByteArrayView(iv), plain, true);
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->size(), 32);
    EXPECT_TRUE(padded->startsWith(cbc));
    // The byte level takes the key as given: 9 bytes fail here, whereas desEncryptString cuts a
    // long key text down to 8.
    EXPECT_FALSE(crypto::des(CipherDirection::Encrypt, hex("0123456789abcdef00"), std::nullopt,
                             plain, true));
    EXPECT_FALSE(crypto::des(CipherDirection::Decrypt, key, std::nullopt, ecb.left(20), false));
}

TEST(UtilsHelp, DesTextsFollowTheAesRulesWithEightByteBlocks) {
    const QString key = QStringLiteral("abc");
    const QByteArray iv("12345678");
    // The key text's and IV's bytes are the cipher's (values from the openssl command line).
    EXPECT_EQ(UtilsHelp::desEncryptString(QStringLiteral("Now is the time for all "),
                                          QStringLiteral("abcdefgh"), iv),
              QStringLiteral("LbOfo/wdvKCPFzIjMFd/s0dMx5LCTOFsUfijuXj1KpM="));
    // The same text and key without an IV: ECB, and therefore a different ciphertext.
    EXPECT_EQ(UtilsHelp::desEncryptString(QStringLiteral("Now is the time for all "),
                                          QStringLiteral("abcdefgh"), std::nullopt),
              QStringLiteral("JxdmYzBLlATpxbu/1vkm65hHyWynakX9JBvJHl5Vs9Y="));
    const auto empty = UtilsHelp::desEncryptString(QString(), key, iv);
    ASSERT_TRUE(empty);
    // Even an empty text is encrypted, as one block that holds nothing but padding.
    EXPECT_EQ(QByteArray::fromBase64(empty->toLatin1()).size(), 8);
    const auto eight = UtilsHelp::desEncryptString(QStringLiteral("12345678"), key, iv);
    ASSERT_TRUE(eight);
    // 8 bytes fill a block, so a second one is added for the padding.
    EXPECT_EQ(QByteArray::fromBase64(eight->toLatin1()).size(), 16);
    // Short key and IV are zero-padded, long ones cut after 8 bytes.
    EXPECT_EQ(UtilsHelp::desEncryptString(QStringLiteral("x"), key, iv),
              UtilsHelp::desEncryptString(QStringLiteral("x"), key + QString(5, QChar(0)), iv));
    // Both keys begin with "abcdefgh"; the -1 and -2 lie beyond the cut.
    EXPECT_EQ(UtilsHelp::desEncryptString(QStringLiteral("x"), QStringLiteral("abcdefgh-1"), iv),
              UtilsHelp::desEncryptString(QStringLiteral("x"), QStringLiteral("abcdefgh-2"), iv));
    EXPECT_EQ(
        UtilsHelp::desEncryptString(QStringLiteral("x"), key, QByteArray("12")),
        UtilsHelp::desEncryptString(QStringLiteral("x"), key, QByteArray("12\0\0\0\0\0\0", 8)));
    // Characters of several bytes show that blocks are cut by bytes: "héllo " takes 7 bytes in
    // UTF-8, so the first 8-byte block ends inside the three bytes of 世.
    const QString text = QStringLiteral("héllo 世界, a text longer than one block");
    // First CBC with the IV, then ECB with the empty optional. Decryption has to be given the same
    // mode as encryption.
    for (const auto& mode : {std::optional<QByteArray>(iv), std::optional<QByteArray>()}) {
        const auto e = UtilsHelp::desEncryptString(text, key, mode);
        ASSERT_TRUE(e);
        EXPECT_EQ(UtilsHelp::desDecryptString(*e, key, mode), text);
        // The other key is noticed only through the padding. All inputs are fixed, so the outcome
        // is the same on every run.
        EXPECT_EQ(UtilsHelp::desDecryptString(*e, QStringLiteral("other"), mode), QString());
    }
    // "AAAA" decodes to 3 bytes, which is less than one block.
    EXPECT_EQ(UtilsHelp::desDecryptString(QStringLiteral("AAAA"), key, iv), QString());
}

TEST(UtilsHelp, HmacTextIsLowerHexOfUtf8) {
    EXPECT_EQ(UtilsHelp::yl_hmacSHA256(QString(), QString()),
              QStringLiteral("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
    // The same key, message and result as case 2 of the byte-level test, here with the message
    // first.
    EXPECT_EQ(UtilsHelp::yl_hmacSHA256(QStringLiteral("what do ya want for nothing?"),
                                       QStringLiteral("Jefe")),
              QStringLiteral("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    // The key ends at its first NUL.
    EXPECT_EQ(
        UtilsHelp::yl_hmacSHA256(QStringLiteral("m"), QStringLiteral("Jefe") + QChar(0) + "x"),
        UtilsHelp::yl_hmacSHA256(QStringLiteral("m"), QStringLiteral("Jefe")));
    // Both key and message are outside ASCII. Only the form of the result is checked: 64 digits
    // that toLower() leaves unchanged.
    const QString mac = UtilsHelp::yl_hmacSHA256(QStringLiteral("é✓"), QStringLiteral("ключ"));
    EXPECT_EQ(mac.size(), 64);
    EXPECT_EQ(mac, mac.toLower());
}

TEST(UtilsHelp, TextFunctions) {
    // Exactly 16 bytes, so this IV is used without padding or cutting.
    const QByteArray iv("0102030405060708");
    const QString key = QStringLiteral("abcde");
    struct Case {
        const char* name;
        // The checks capture the locals above by reference, so they may run only within this test,
        // as the loop at the end does.
        std::function<void()> check;
    };
    const Case cases[] = {
        {"empty text is one padding block",
         [&] {
             const auto e = UtilsHelp::aesEncryptString(QString(), key, iv);
             ASSERT_TRUE(e);
             // Base64 turns each started group of 3 bytes into 4 characters: 16 bytes make 6
             // groups, 24 characters.
             EXPECT_EQ(e->size(), 24);
             EXPECT_EQ(QByteArray::fromBase64(e->toLatin1()).size(), 16);
         }},
        {"16 bytes gain a full padding block",
         [&] {
             const auto e =
                 UtilsHelp::aesEncryptString(QStringLiteral("0123456789abcdef"), key, iv);
             ASSERT_TRUE(e);
             // A text that fills its block gets another block of padding: 16 + 16 = 32.
             EXPECT_EQ(QByteArray::fromBase64(e->toLatin1()).size(), 32);
         }},
        {"short key is zero-padded",
         [&] {
             // The 5 bytes of "abcde" and 11 zero bytes make the 16-byte key.
             EXPECT_EQ(
                 UtilsHelp::aesEncryptString(QStringLiteral("x"), key, iv),
                 UtilsHelp::aesEncryptString(QStringLiteral("x"), key + QString(11, QChar(0)), iv));
         }},
        {"long key is cut after 16 bytes, even inside a character",
         [&] {
             // 15 ASCII bytes and then é, which is two bytes in UTF-8. The cut after 16 bytes
             // keeps only the first of the two, so what follows é makes no difference.
             const QString a = QStringLiteral("0123456789abcde") + QStringLiteral("é-first");
             const QString b = QStringLiteral("0123456789abcde") + QStringLiteral("é-second");
             EXPECT_EQ(UtilsHelp::cipherKey(a), UtilsHelp::cipherKey(b));
             EXPECT_EQ(UtilsHelp::aesEncryptString(QStringLiteral("x"), a, iv),
                       UtilsHelp::aesEncryptString(QStringLiteral("x"), b, iv));
         }},
        {"round trip, CBC and ECB",
         [&] {
             const QString text = QStringLiteral("héllo 世界 / \"quoted\"\n");
             // One pass with the IV for CBC and one with an empty optional for ECB.
             for (const auto& mode : {std::optional<QByteArray>(iv), std::optional<QByteArray>()}) {
                 const auto e = UtilsHelp::aesEncryptString(text, key, mode);
                 ASSERT_TRUE(e);
                 EXPECT_EQ(UtilsHelp::aesDecryptString(*e, key, mode), text);
             }
         }},
        {"IV is cut or zero-padded to 16 bytes",
         [&] {
             const QByteArray shortIv("0102");
             const auto e = UtilsHelp::aesEncryptString(QStringLiteral("x"), key, shortIv);
             // The second IV has 4 + 14 = 18 bytes and is cut to 16, that is "0102" and twelve
             // zero bytes, the same as the padded short one. The comparison thus covers padding
             // and cutting together.
             EXPECT_EQ(e, UtilsHelp::aesEncryptString(QStringLiteral("x"), key,
                                                      shortIv + QByteArray(14, '\0')));
             EXPECT_EQ(UtilsHelp::aesEncryptString(QStringLiteral("x"), key, iv + "tail"),
                       UtilsHelp::aesEncryptString(QStringLiteral("x"), key, iv));
         }},
        {"wrong key fails the padding check",
         [&] {
             const auto e = UtilsHelp::aesEncryptString(QStringLiteral("secret text"), key, iv);
             ASSERT_TRUE(e);
             EXPECT_EQ(UtilsHelp::aesDecryptString(*e, QStringLiteral("other"), iv), QString());
             // A different IV in CBC changes only the first block, so padding cannot catch it.
             EXPECT_NE(UtilsHelp::aesDecryptString(*e, key, QByteArray("another iv......")),
                       QStringLiteral("secret text"));
         }},
        {"damaged ciphertext gives the empty text",
         [&] {
             // Valid Base64, but its 3 bytes are not a whole block of 16.
             EXPECT_EQ(UtilsHelp::aesDecryptString(QStringLiteral("AAAA"), key, iv), QString());
             // No bytes at all cannot be a ciphertext either, since even an empty text encrypts to
             // one block.
             EXPECT_EQ(UtilsHelp::aesDecryptString(QString(), key, iv), QString());
         }},
        {"lenient base64 skips line breaks; strict does not",
         [&] {
             const auto e = UtilsHelp::aesEncryptString(
                 QStringLiteral("a longer text of 40 bytes or so ...."), key, iv);
             ASSERT_TRUE(e);
             QString broken = *e;
             // Both breaks fall inside a group of four Base64 characters, not between groups, so
             // the decoder has to skip them wherever they stand.
             broken.insert(10, QStringLiteral("\n"));
             broken.insert(20, QStringLiteral(" \r\n"));
             EXPECT_EQ(UtilsHelp::aesDecryptString(broken, key, iv),
                       QStringLiteral("a longer text of 40 bytes or so ...."));
             EXPECT_EQ(UtilsHelp::yl_Decode(*e, QString()).isEmpty(),
                       true);  // ciphertext is not UTF-8
             // Without the line break this would decode to "hello"; the strict decoder refuses the
             // whole text instead of skipping the break.
             EXPECT_EQ(UtilsHelp::yl_Decode(QStringLiteral("aGVs\nbG8="), QString()), QString());
         }},
        {"strict base64 decoding",
         [&] {
             EXPECT_EQ(UtilsHelp::yl_Decode(QStringLiteral("aGVsbG8="), QString()),
                       QStringLiteral("hello"));
             // The closing "=" is missing, and the strict decoder does not fill it in.
             EXPECT_EQ(UtilsHelp::yl_Decode(QStringLiteral("aGVsbG8"), QString()), QString());
             // The "*" is not in the Base64 alphabet, and one such character spoils the whole
             // text.
             EXPECT_EQ(UtilsHelp::yl_Decode(QStringLiteral("aGVs*bG8="), QString()), QString());
             // Valid Base64 for the single byte 0xFF, which never occurs in UTF-8.
             EXPECT_EQ(UtilsHelp::yl_Decode(QStringLiteral("/w=="), QString()),
                       QString());  // not UTF-8
             // The same Base64 that gives "hello" without a key gives the empty text once a key is
             // passed.
             EXPECT_EQ(UtilsHelp::yl_Decode(QStringLiteral("aGVsbG8="), QStringLiteral("k")),
                       QString());
         }},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure reported from inside its check.
        SCOPED_TRACE(c.name);
        // A failed ASSERT leaves only the lambda it is in, so the remaining cases still run.
        c.check();
    }
}
