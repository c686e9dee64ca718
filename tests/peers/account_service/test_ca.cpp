/*
 * Makes a throw-away certificate authority and a server certificate signed by it, all in memory,
 * and returns them as PEM text. Both certificates start from newCertificate, then get an issuer,
 * extensions and finally a signature, in that order. Any step that is checked and fails yields an
 * empty result.
 */
#include "test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace account_service {

namespace {

// Passing the free function as a template argument keeps the pointers at plain pointer size. It
// must return void, which is why Bio uses BIO_free_all and not BIO_free, which returns int.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

PKey newKey() {
    return PKey(EVP_EC_gen("P-256"));
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the keys for computed values: "hash" is taken from the subject's public
    // key, "keyid:always" from the issuer's key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    // X509_add_ext stores a copy, so ext is freed whether or not it succeeds.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

Cert newCertificate(EVP_PKEY* key, const char* commonName) {
    Cert cert(X509_new());
    if (!cert)
        return nullptr;
    // Version numbers count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial within 8 bytes when encoded as a positive integer:
    // 0x9c becomes 0x1c.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starting an hour back lets a client whose clock is slightly behind accept the certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return cert;
}

QByteArray pem(int (*write)(BIO*, void*), void* object) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get(), object) != 1)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The memory belongs to the BIO, so the bytes are copied before it is freed.
    return QByteArray(data, static_cast<qsizetype>(size));
}

int writeCert(BIO* bio, void* x) {
    return PEM_write_bio_X509(bio, static_cast<X509*>(x));
}
// With no cipher given the key is written unencrypted, and main can load it without a passphrase.
int writeKey(BIO* bio, void* k) {
    return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr,
                                    nullptr);
}

}  // namespace

TestCertificates makeTestCertificates(const QByteArray& listenAddress) {
    PKey caKey = newKey();
    PKey serverKey = newKey();
    if (!caKey || !serverKey)
        return {};

    Cert ca = newCertificate(caKey.get(), "Quorvane test authority");
    if (!ca)
        return {};
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    // The signature covers the names and extensions, so signing has to be the last change to the
    // certificate.
    if (!addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) {
        return {};
    }

    QByteArray altNames = "IP:127.0.0.1,DNS:localhost";
    if (!listenAddress.isEmpty() && listenAddress != "127.0.0.1" && listenAddress != "0.0.0.0") {
        altNames += ",IP:" + listenAddress;
    }
    Cert server = newCertificate(serverKey.get(), "127.0.0.1");
    if (!server)
        return {};
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    // The authority key identifier is read from the CA certificate, so the CA's subject key
    // identifier must already be there.
    if (!addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
        !addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !addExtension(server.get(), ca.get(), NID_subject_alt_name, altNames.constData()) ||
        !addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
        X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0) {
        return {};
    }

    // The authority's private key is not returned and is freed here, so no further certificate can
    // be issued under this authority.
    TestCertificates out;
    out.caPem = pem(writeCert, ca.get());
    out.serverCertPem = pem(writeCert, server.get());
    out.serverKeyPem = pem(writeKey, serverKey.get());
    return out;
}

}  // namespace account_service
