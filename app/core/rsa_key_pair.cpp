/*
 * Holds one RSA key and encrypts or decrypts data of any length block by block with PKCS #1 v1.5
 * padding. A key comes from the generator through generate(), or from a PEM text with the public
 * half alone. The four public operations share run(), which picks the OpenSSL call and the piece
 * size; decrypt() adds base64 before it and a UTF-8 check after it. Failures come back as an empty
 * result or false, without a reason.
 */
#include "rsa_key_pair.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <QStringDecoder>
#include <QStringList>

#include "text_codec.h"

namespace quorvane::app {

namespace {

// 1024 bits make blocks of 128 bytes.
constexpr int kBits = 1024;
constexpr unsigned kExponent = 65537;
// The padding takes at least 11 bytes of each block, which leaves 117 for data.
constexpr int kPkcs1Overhead = 11;

// Lets unique_ptr free the OpenSSL object on each early return.
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

}  // namespace

// The caller owns the returned key; generate() hands it to a Key, which frees it.
EVP_PKEY* RsaKeyPair::generateRsaKey() {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0)
        return nullptr;
    unsigned exponent = kExponent;
    size_t bits = kBits;
    // The entries point at the two local variables, which must therefore stay alive until the
    // parameters have been set.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_RSA_BITS, &bits),
        OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &exponent),
        OSSL_PARAM_construct_end(),
    };
    // The order matters: keygen_init selects the operation, then come the parameters, then the
    // generation that uses them.
    if (EVP_PKEY_CTX_set_params(ctx.get(), params) <= 0)
        return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &key) <= 0)
        return nullptr;
    return key;
}

namespace {

// What a memory BIO holds, as text.
QString bioText(BIO* bio) {
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(bio, &memory);
    if (!memory)
        return {};
    // The buffer belongs to the BIO and has no end mark, so the text is copied by length before
    // the BIO is freed.
    return QString::fromLatin1(memory->data, static_cast<qsizetype>(memory->length));
}

// The body between the marker lines of a PEM text: "\n" + base64 lines + "\n".
QString pemBody(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1)
        return {};
    const QString pem = bioText(bio.get());
    // Splitting at the dashes gives an empty piece, "BEGIN PUBLIC KEY", the body, "END PUBLIC KEY"
    // and the final line feed, so the body is piece 2. Base64 has no "-" that could split it
    // further.
    const QStringList pieces = pem.split(QStringLiteral("-----"));
    return pieces.size() >= 3 ? pieces[2] : QString();
}

}  // namespace

// Sole owner of the OpenSSL key. Copying is deleted because two owners would free it twice.
struct RsaKeyPair::Key {
    explicit Key(EVP_PKEY* k) : pkey(k) {}
    ~Key() { EVP_PKEY_free(pkey); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    EVP_PKEY* pkey;
};

RsaKeyPair::RsaKeyPair(Generator generator) : generator_(std::move(generator)) {}
// Defaulted here and not in the class, because destroying the unique_ptr needs the complete Key
// type.
RsaKeyPair::~RsaKeyPair() = default;
RsaKeyPair::RsaKeyPair(RsaKeyPair&&) noexcept = default;
RsaKeyPair& RsaKeyPair::operator=(RsaKeyPair&&) noexcept = default;

// Replaces the pair only once the new key and its text are both ready; on failure the old pair
// stays in use.
bool RsaKeyPair::generate() {
    EVP_PKEY* raw = generator_ ? generator_() : nullptr;
    if (!raw)
        return false;
    // Wrapped at once, so the key is freed if the export below fails.
    auto key = std::make_unique<Key>(raw);
    const QString body = pemBody(raw);
    // publicKeyText() cuts one character from each end, so a shorter body is refused.
    if (body.size() < 2)
        return false;
    key_ = std::move(key);
    publicKeyBase64_ = body;
    return true;
}

bool RsaKeyPair::hasKey() const {
    return key_ != nullptr;
}

QString RsaKeyPair::publicKeyBase64() const {
    return publicKeyBase64_;
}

QString RsaKeyPair::publicKeyText() const {
    if (publicKeyBase64_.isEmpty())
        return {};
    // Drops the outer line feeds and keeps the inner ones: "\nAB\nCD\n" becomes "AB\nCD".
    return publicKeyBase64_.mid(1, publicKeyBase64_.size() - 2);
}

std::optional<QByteArray> RsaKeyPair::decrypt(const QString& base64) const {
    if (!key_ || base64.isEmpty())
        return std::nullopt;
    // Strict: "=" padding required, no character outside the alphabet (a line feed included).
    const auto decoded = text::decodeBase64Strict(base64.toLatin1());
    if (!decoded || decoded->isEmpty())
        return std::nullopt;
    const auto plain = privateDecrypt(*decoded);
    if (!plain)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Decoded just to find invalid UTF-8; the caller gets the original bytes.
    [[maybe_unused]] const QString text = utf8.decode(*plain);
    if (utf8.hasError())
        return std::nullopt;
    return plain;
}

std::optional<QByteArray> RsaKeyPair::publicEncrypt(const QByteArray& data) const {
    return run(Operation::PublicEncrypt, data);
}
std::optional<QByteArray> RsaKeyPair::privateDecrypt(const QByteArray& data) const {
    return run(Operation::PrivateDecrypt, data);
}
std::optional<QByteArray> RsaKeyPair::privateEncrypt(const QByteArray& data) const {
    return run(Operation::PrivateEncrypt, data);
}
std::optional<QByteArray> RsaKeyPair::publicDecrypt(const QByteArray& data) const {
    return run(Operation::PublicDecrypt, data);
}

// Cuts the data into pieces, runs each through the same prepared context and joins the results.
// Empty data, a missing key, or a private operation on a public-only key gives nothing.
std::optional<QByteArray> RsaKeyPair::run(Operation operation, const QByteArray& data) const {
    const bool needsPrivate =
        operation == Operation::PrivateDecrypt || operation == Operation::PrivateEncrypt;
    if (!key_ || data.isEmpty() || (needsPrivate && !hasPrivateKey()))
        return std::nullopt;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey, nullptr));
    if (!ctx)
        return std::nullopt;
    int ready = 0;
    switch (operation) {
        case Operation::PublicEncrypt:
            ready = EVP_PKEY_encrypt_init(ctx.get());
            break;
        case Operation::PrivateDecrypt:
            ready = EVP_PKEY_decrypt_init(ctx.get());
            break;
        case Operation::PrivateEncrypt:
            // Signing with no digest set pads and transforms the bytes as given, which makes it
            // the private-key encryption. verify_recover below is its inverse and returns those
            // bytes.
            ready = EVP_PKEY_sign_init(ctx.get());
            break;
        case Operation::PublicDecrypt:
            ready = EVP_PKEY_verify_recover_init(ctx.get());
            break;
    }
    // The padding can be set only after the init call has chosen the operation.
    if (ready <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return std::nullopt;
    if (operation == Operation::PrivateDecrypt) {
        // Where the library would answer a bad block with random bytes, make it fail instead.
        EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0");
    }
    const int blockSize = EVP_PKEY_get_size(key_->pkey);
    if (blockSize <= kPkcs1Overhead)
        return std::nullopt;
    const bool sealing =
        operation == Operation::PublicEncrypt || operation == Operation::PrivateEncrypt;
    // With a 1024-bit key, 250 bytes are sealed as 117 + 117 + 16 and give three blocks, 384
    // bytes. Opening takes them back 128 at a time.
    const int chunk = sealing ? blockSize - kPkcs1Overhead : blockSize;
    QByteArray result;
    for (qsizetype offset = 0; offset < data.size(); offset += chunk) {
        const QByteArray piece = data.mid(offset, chunk);
        const auto* in = reinterpret_cast<const unsigned char*>(piece.constData());
        const auto inLength = static_cast<size_t>(piece.size());
        QByteArray out(blockSize, '\0');
        auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
        // Goes in as the room available and comes back as the bytes written, so it is set anew for
        // each piece.
        size_t outLength = static_cast<size_t>(blockSize);
        int done = 0;
        switch (operation) {
            case Operation::PublicEncrypt:
                done = EVP_PKEY_encrypt(ctx.get(), outBytes, &outLength, in, inLength);
                break;
            case Operation::PrivateDecrypt:
                done = EVP_PKEY_decrypt(ctx.get(), outBytes, &outLength, in, inLength);
                break;
            case Operation::PrivateEncrypt:
                done = EVP_PKEY_sign(ctx.get(), outBytes, &outLength, in, inLength);
                break;
            case Operation::PublicDecrypt:
                done = EVP_PKEY_verify_recover(ctx.get(), outBytes, &outLength, in, inLength);
                break;
        }
        // One failed block discards the pieces already done; no partial result is returned.
        if (done <= 0)
            return std::nullopt;
        result.append(out.constData(), static_cast<qsizetype>(outLength));
    }
    return result;
}

QString RsaKeyPair::publicKeyPem() const {
    if (!key_)
        return {};
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_->pkey) != 1)
        return {};
    return bioText(bio.get());
}

QString RsaKeyPair::privateKeyPem() const {
    if (!hasPrivateKey())
        return {};
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key_->pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return bioText(bio.get());
}

RsaKeyPair RsaKeyPair::fromPublicKeyPem(const QString& pem) {
    RsaKeyPair pair;
    const QByteArray bytes = pem.toLatin1();
    // The BIO reads from bytes without copying. Declared later, it is also destroyed first.
    Bio bio(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
    if (!bio)
        return pair;
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    // An unreadable text gives a pair without a key, which callers can detect with hasKey().
    if (!key)
        return pair;
    pair.key_ = std::make_unique<Key>(key);
    pair.publicKeyBase64_ = pemBody(key);
    return pair;
}

// Looks for the private exponent, which a key read from a public PEM does not have.
bool RsaKeyPair::hasPrivateKey() const {
    if (!key_)
        return false;
    BIGNUM* d = nullptr;
    const bool found = EVP_PKEY_get_bn_param(key_->pkey, OSSL_PKEY_PARAM_RSA_D, &d) == 1;
    // The number is a copy made for this call, wiped as it is freed. It is still null when nothing
    // was found, which this call accepts.
    BN_clear_free(d);
    return found;
}

}  // namespace quorvane::app
