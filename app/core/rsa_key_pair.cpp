#include "rsa_key_pair.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <QStringDecoder>
#include <QStringList>

#include "text_codec.h"

namespace quorvane::app {

namespace {

constexpr int kBits = 1024;
constexpr unsigned kExponent = 65537;
constexpr int kPkcs1Overhead = 11;

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

}  // namespace

EVP_PKEY* RsaKeyPair::generateRsaKey() {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0)
        return nullptr;
    unsigned exponent = kExponent;
    size_t bits = kBits;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_RSA_BITS, &bits),
        OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &exponent),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_PKEY_CTX_set_params(ctx.get(), params) <= 0)
        return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &key) <= 0)
        return nullptr;
    return key;
}

namespace {

// The body between the marker lines of a PEM text: "\n" + base64 lines + "\n".
QString pemBody(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1)
        return {};
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(bio.get(), &memory);
    if (!memory)
        return {};
    const QString pem = QString::fromLatin1(memory->data, static_cast<qsizetype>(memory->length));
    const QStringList pieces = pem.split(QStringLiteral("-----"));
    return pieces.size() >= 3 ? pieces[2] : QString();
}

}  // namespace

struct RsaKeyPair::Key {
    explicit Key(EVP_PKEY* k) : pkey(k) {}
    ~Key() { EVP_PKEY_free(pkey); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    EVP_PKEY* pkey;
};

RsaKeyPair::RsaKeyPair(Generator generator) : generator_(std::move(generator)) {}
RsaKeyPair::~RsaKeyPair() = default;
RsaKeyPair::RsaKeyPair(RsaKeyPair&&) noexcept = default;
RsaKeyPair& RsaKeyPair::operator=(RsaKeyPair&&) noexcept = default;

bool RsaKeyPair::generate() {
    EVP_PKEY* raw = generator_ ? generator_() : nullptr;
    if (!raw)
        return false;
    auto key = std::make_unique<Key>(raw);
    const QString body = pemBody(raw);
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
    return publicKeyBase64_.mid(1, publicKeyBase64_.size() - 2);
}

std::optional<QByteArray> RsaKeyPair::decrypt(const QString& base64) const {
    if (!key_ || base64.isEmpty())
        return std::nullopt;
    // Strict: "=" padding required, no character outside the alphabet (a line feed included).
    const auto decoded = text::decodeBase64Strict(base64.toLatin1());
    if (!decoded || decoded->isEmpty())
        return std::nullopt;
    const QByteArray& data = *decoded;

    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return std::nullopt;
    // Where the library would answer a bad block with random bytes, make it fail instead.
    EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0");

    const int blockSize = EVP_PKEY_get_size(key_->pkey);
    if (blockSize <= 0)
        return std::nullopt;
    QByteArray plain;
    for (qsizetype offset = 0; offset < data.size(); offset += blockSize) {
        const QByteArray block = data.mid(offset, blockSize);
        size_t outLength = static_cast<size_t>(blockSize);
        QByteArray out(blockSize, '\0');
        if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLength,
                             reinterpret_cast<const unsigned char*>(block.constData()),
                             static_cast<size_t>(block.size())) <= 0)
            return std::nullopt;
        plain.append(out.constData(), static_cast<qsizetype>(outLength));
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = utf8.decode(plain);
    if (utf8.hasError())
        return std::nullopt;
    return plain;
}

std::optional<QByteArray> RsaKeyPair::encryptForTest(const QByteArray& data) const {
    if (!key_)
        return std::nullopt;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return std::nullopt;
    const int blockSize = EVP_PKEY_get_size(key_->pkey);
    const int chunk = blockSize - kPkcs1Overhead;
    QByteArray sealed;
    for (qsizetype offset = 0; offset < data.size(); offset += chunk) {
        const QByteArray piece = data.mid(offset, chunk);
        size_t outLength = static_cast<size_t>(blockSize);
        QByteArray out(blockSize, '\0');
        if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLength,
                             reinterpret_cast<const unsigned char*>(piece.constData()),
                             static_cast<size_t>(piece.size())) <= 0)
            return std::nullopt;
        sealed.append(out.constData(), static_cast<qsizetype>(outLength));
    }
    return sealed;
}

}  // namespace quorvane::app
