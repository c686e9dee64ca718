// The session key pair: the "mtls" text and block-wise decryption.
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>

#include "rsa_key_pair.h"

namespace quorvane::app {
namespace {

TEST(RsaKeyPair, PublicKeyTextIsTheBase64BodyOfTheSubjectPublicKeyInfo) {
    RsaKeyPair pair;
    ASSERT_TRUE(pair.generate());
    const QString body = pair.publicKeyBase64();
    EXPECT_TRUE(body.startsWith(QLatin1Char('\n')));
    EXPECT_TRUE(body.endsWith(QLatin1Char('\n')));
    const QString text = pair.publicKeyText();
    EXPECT_EQ(text, body.mid(1, body.size() - 2));
    EXPECT_FALSE(text.contains(QLatin1String("-----")));
    const QStringList lines = text.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 4);  // 162 bytes of DER: 216 characters in lines of 64
    EXPECT_EQ(lines.front().size(), 64);
    // The DER of a 1024-bit key with exponent 65537 ends in 02 03 01 00 01.
    const QByteArray der = QByteArray::fromBase64(text.toLatin1());
    EXPECT_EQ(der.size(), 162);
    EXPECT_TRUE(der.endsWith(QByteArray::fromHex("0203010001")));
}

TEST(RsaKeyPair, DecryptsEveryBlockOrNothing) {
    RsaKeyPair pair;
    ASSERT_TRUE(pair.generate());
    const QByteArray plain = QByteArray(150, 'k');  // two blocks
    const auto sealed = pair.encryptForTest(plain);
    ASSERT_TRUE(sealed.has_value());
    ASSERT_EQ(sealed->size(), 256);
    const QString base64 = QString::fromLatin1(sealed->toBase64());

    EXPECT_EQ(pair.decrypt(base64), plain);

    QByteArray corrupted = *sealed;
    corrupted[200] = static_cast<char>(corrupted[200] ^ 0x40);  // in the second block
    EXPECT_FALSE(pair.decrypt(QString::fromLatin1(corrupted.toBase64())).has_value());

    const QString folded = base64.left(64) + QLatin1Char('\n') + base64.mid(64);
    EXPECT_FALSE(pair.decrypt(folded).has_value());
    // One block of 128 bytes ends in "=": without its padding the text is refused.
    const QString oneBlock = QString::fromLatin1(sealed->left(128).toBase64());
    ASSERT_TRUE(oneBlock.endsWith(QLatin1Char('=')));
    EXPECT_TRUE(pair.decrypt(oneBlock).has_value());
    EXPECT_FALSE(pair.decrypt(oneBlock.chopped(1)).has_value());

    EXPECT_FALSE(pair.decrypt(QString()).has_value());
    EXPECT_FALSE(pair.decrypt(QStringLiteral("not base64!")).has_value());

    RsaKeyPair other;
    ASSERT_TRUE(other.generate());
    EXPECT_FALSE(other.decrypt(base64).has_value());
}

TEST(RsaKeyPair, RawOperationsInBothDirectionsAndThePemTexts) {
    RsaKeyPair pair;
    ASSERT_TRUE(pair.generate());
    const RsaKeyPair publicHalf = RsaKeyPair::fromPublicKeyPem(pair.publicKeyPem());
    ASSERT_TRUE(publicHalf.hasKey());
    EXPECT_FALSE(publicHalf.hasPrivateKey());
    EXPECT_EQ(publicHalf.publicKeyText(), pair.publicKeyText());
    EXPECT_TRUE(pair.publicKeyPem().startsWith("-----BEGIN PUBLIC KEY-----\n"));
    EXPECT_TRUE(pair.privateKeyPem().startsWith("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_TRUE(publicHalf.privateKeyPem().isEmpty());

    const QByteArray plain = QByteArray(200, 'p');  // two blocks of at most 117 bytes
    struct Case {
        const char* name;
        std::optional<QByteArray> sealed;
        std::function<std::optional<QByteArray>(const QByteArray&)> open;
    };
    const Case cases[] = {
        {"public encrypt, private decrypt", publicHalf.publicEncrypt(plain),
         [&](const QByteArray& d) { return pair.privateDecrypt(d); }},
        {"private encrypt, public decrypt", pair.privateEncrypt(plain),
         [&](const QByteArray& d) { return publicHalf.publicDecrypt(d); }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.sealed) << c.name;
        EXPECT_EQ(c.sealed->size(), 256) << c.name;
        EXPECT_EQ(c.open(*c.sealed), plain) << c.name;
        QByteArray corrupted = *c.sealed;
        corrupted[10] = static_cast<char>(corrupted[10] ^ 0x01);
        EXPECT_FALSE(c.open(corrupted)) << c.name;
        EXPECT_FALSE(c.open(QByteArray())) << c.name;
    }
    // The private operations need the private half; a broken PEM text makes no key.
    EXPECT_FALSE(publicHalf.privateEncrypt(plain));
    EXPECT_FALSE(publicHalf.privateDecrypt(*pair.publicEncrypt(plain)));
    EXPECT_FALSE(RsaKeyPair::fromPublicKeyPem(QStringLiteral("-----BEGIN PUBLIC KEY-----\nAAAA\n"
                                                             "-----END PUBLIC KEY-----\n"))
                     .hasKey());
}

// A generation that fails leaves the pair as it was: nothing when there was none, else the earlier
// key and its texts, which still decrypt.
TEST(RsaKeyPair, FailedGenerationKeepsNothingHalfMade) {
    bool fail = true;
    RsaKeyPair pair([&]() -> EVP_PKEY* { return fail ? nullptr : RsaKeyPair::generateRsaKey(); });
    EXPECT_FALSE(pair.generate());
    EXPECT_FALSE(pair.hasKey());
    EXPECT_TRUE(pair.publicKeyText().isEmpty());
    EXPECT_FALSE(pair.decrypt(QStringLiteral("AAAA")).has_value());

    fail = false;
    ASSERT_TRUE(pair.generate());
    const QString text = pair.publicKeyText();
    const auto sealed = pair.encryptForTest("key");
    ASSERT_TRUE(sealed.has_value());
    fail = true;
    EXPECT_FALSE(pair.generate());
    EXPECT_TRUE(pair.hasKey());
    EXPECT_EQ(pair.publicKeyText(), text);
    EXPECT_EQ(pair.decrypt(QString::fromLatin1(sealed->toBase64())), QByteArray("key"));
}

}  // namespace
}  // namespace quorvane::app
