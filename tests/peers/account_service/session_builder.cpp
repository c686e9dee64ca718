/*
 * Builds the JSON answer that opens a tunnel session, together with a plain copy of the secrets in
 * it. buildSession takes fixed values from the options or draws random ones, then wraps the
 * identifier and key in RSA when the client sent a public key, or sends them readable otherwise.
 * The route lists follow, with routeTag signing two of them under a key bound to the user. Padding
 * to a requested size comes last, when all other members are in place and can be measured. Nothing
 * is kept between calls.
 */
#include "session_builder.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <memory>

#include "signature_check.h"

namespace account_service {

namespace {

// The remainder by 62 keeps the index on the letters and digits and off the string's closing zero:
// a byte of 200 gives 14, the letter "O". Each character is one byte in UTF-8, so 32 characters
// make a 32-byte key.
QString randomText(int length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    for (int i = 0; i < length; ++i) {
        unsigned char b = 0;
        RAND_bytes(&b, 1);
        out += QLatin1Char(alphabet[b % 62]);
    }
    return out;
}

// Starting at 0 makes the loop run at least once. Zero must not come out, as it stands for "pick a
// random one" in TunnelOptions; the all-ones value is drawn again too.
quint64 randomSessionId() {
    quint64 id = 0;
    while (id == 0 || id == ~quint64(0))
        RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id);
    return id;
}

QJsonArray toArray(const QStringList& list) {
    QJsonArray a;
    for (const QString& s : list)
        a.append(s);
    return a;
}

// Encrypts text to the public key, block by block (117 bytes of plain text per 128-byte block for a
// 1024-bit key), and returns the base64 of the blocks; empty on failure.
QString rsaEncrypt(EVP_PKEY* key, const QByteArray& plain) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        return {};
    }
    // PKCS#1 v1.5 padding takes at least 11 bytes of each block, so a 2048-bit key carries 256 -
    // 11 = 245 bytes. The 32-byte tunnel key and an identifier of at most 20 digits each fit in
    // one block even at 1024 bits.
    const int blockPlain = EVP_PKEY_get_size(key) - 11;
    QByteArray out;
    for (qsizetype at = 0; at < plain.size(); at += blockPlain) {
        const QByteArray part = plain.mid(at, blockPlain);
        size_t length = 0;
        const auto* in = reinterpret_cast<const unsigned char*>(part.constData());
        // The call without an output buffer only asks for the largest size; the second one
        // encrypts and sets length to the bytes written.
        if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, part.size()) != 1)
            return {};
        QByteArray block(static_cast<qsizetype>(length), '\0');
        if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(block.data()), &length, in,
                             part.size()) != 1) {
            return {};
        }
        out += block.left(static_cast<qsizetype>(length));
    }
    return QString::fromLatin1(out.toBase64());
}

// Puts back the PEM marker lines that the client leaves out. Returns null when the text does not
// parse; otherwise the caller owns the key. The BIO reads text in place without copying it, so
// text has to outlive it.
EVP_PKEY* readPublicKey(const QString& mtls) {
    const QByteArray text =
        "-----BEGIN PUBLIC KEY-----\n" + mtls.trimmed().toLatin1() + "\n-----END PUBLIC KEY-----\n";
    BIO* bio = BIO_new_mem_buf(text.constData(), static_cast<int>(text.size()));
    if (!bio)
        return nullptr;
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

// All three provider codes get the same address, so the choice among them makes no difference to
// the tunnel's end point. An empty address gives {}, which keeps the member present in the answer.
QJsonObject byProvider(const QString& address) {
    if (address.isEmpty())
        return {};
    return QJsonObject{{QStringLiteral("CTN"), address},
                       {QStringLiteral("CUC"), address},
                       {QStringLiteral("CMC"), address},
                       {QStringLiteral("NODE"), QStringLiteral("test-node-1")}};
}

// Appends host networks of 100.64.0.0/10 to the "exclude_routes" of answer until its compact JSON
// is at least bytes long.
void fillUp(QJsonObject& answer, qsizetype bytes) {
    qsizetype size = QJsonDocument(answer).toJson(QJsonDocument::Compact).size();
    QJsonArray excluded = answer.value(QStringLiteral("exclude_routes")).toArray();
    for (quint32 host = 0x64400001u; size < bytes && host < 0x64800000u; ++host) {
        const QString network = QStringLiteral("%1.%2.%3.%4/32")
                                    .arg(host >> 24)
                                    .arg((host >> 16) & 0xff)
                                    .arg((host >> 8) & 0xff)
                                    .arg(host & 0xff);
        // The quotes, and the comma before every element but the first.
        size += network.size() + 2 + (excluded.isEmpty() ? 0 : 1);
        excluded.append(network);
    }
    answer.insert(QStringLiteral("exclude_routes"), excluded);
}

}  // namespace

// Only commas at the ends go: the list "", "a", "", "b" joins to ",a,,b" and is signed as "a,,b".
// An empty list still gets a tag, that of the empty text.
QString routeTag(const QStringList& list, const QString& username, const QByteArray& routeListKey) {
    QByteArray text = list.join(QLatin1Char(',')).toUtf8();
    while (text.startsWith(','))
        text.remove(0, 1);
    while (text.endsWith(','))
        text.chop(1);
    const std::string key = username.toStdString() + routeListKey.toStdString();
    return QString::fromStdString(hmacSha256Hex(key, text.toStdString()));
}

IssuedSession buildSession(const TunnelOptions& o, const QString& username, const QString& mtls,
                           const QByteArray& routeListKey) {
    IssuedSession s;
    s.sessionId = o.sessionId != 0 ? o.sessionId : randomSessionId();
    s.tunnelKey = o.tunnelKey.isEmpty() ? randomText(32) : o.tunnelKey;
    s.nonce = o.nonce.isEmpty() ? randomText(12) : o.nonce;
    const QByteArray idText = QByteArray::number(s.sessionId);

    QJsonObject a;
    a.insert(QStringLiteral("ok"), true);
    a.insert(QStringLiteral("msg"), QStringLiteral("ok"));
    if (!mtls.isEmpty()) {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(readPublicKey(mtls), EVP_PKEY_free);
        if (!key) {
            // On this path answer stays empty although the identifier, key and nonce are already
            // filled in, so a caller has to look at error first.
            s.error = QStringLiteral("unreadable public key");
            return s;
        }
        // The identifier travels as decimal text in both branches. A JSON number read as a double
        // would lose digits above 2^53.
        a.insert(QStringLiteral("sessionid"), rsaEncrypt(key.get(), idText));
        a.insert(QStringLiteral("tkey"), rsaEncrypt(key.get(), s.tunnelKey.toUtf8()));
        s.encrypted = true;
    } else {
        a.insert(QStringLiteral("sessionid"), QString::fromLatin1(idText));
        a.insert(QStringLiteral("tkey"), QString::fromLatin1(s.tunnelKey.toUtf8().toBase64()));
    }
    a.insert(QStringLiteral("session"), o.sessionText);
    a.insert(QStringLiteral("nonce"), s.nonce);
    a.insert(QStringLiteral("algorithm"), o.algorithm);
    a.insert(QStringLiteral("pop"), byProvider(o.serverAddress));
    a.insert(QStringLiteral("relay"), byProvider(o.relayAddress));
    a.insert(QStringLiteral("ipinfo"), QJsonObject{{QStringLiteral("ISP"), o.isp}});
    a.insert(QStringLiteral("routes"), toArray(o.routes));
    a.insert(QStringLiteral("exclude_routes"), toArray(o.excludeRoutes));
    a.insert(QStringLiteral("disableroutes"), toArray(o.disableRoutes));
    a.insert(QStringLiteral("dns"), o.dns);
    a.insert(QStringLiteral("dhcp"), QJsonObject{{QStringLiteral("ip"), o.tunnelIp},
                                                 {QStringLiteral("cidr"), o.tunnelCidr}});
    // The tags cover the same lists, in the same order, as "routes" and "disableroutes" above;
    // changing one side alone would break the client's verification. "exclude_routes" has no tag,
    // so fillUp can extend it afterwards.
    a.insert(QStringLiteral("rkey"), routeTag(o.routes, username, routeListKey));
    a.insert(QStringLiteral("dkey"), routeTag(o.disableRoutes, username, routeListKey));
    if (o.answerBytes > 0)
        fillUp(a, o.answerBytes);
    s.answer = a;
    return s;
}

}  // namespace account_service
