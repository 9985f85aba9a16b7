/*
 * Makes X.509 certificates in memory with OpenSSL and signs them with a P-256 key held by the
 * TestPki object. The constructor builds the self-signed CA first, because issue() later takes the
 * issuer name, the key identifier and the signing key from it. The public methods that return a
 * certificate differ only in the arguments they pass to issue(). Helpers in the unnamed namespace
 * own OpenSSL's raw pointers through unique_ptr and turn the failures they check into a
 * std::runtime_error naming the step.
 */
#include "tests/testkit/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

#include "core/digest.h"
#include "core/encoding.h"
#include "core/random.h"

namespace lumora::testkit {
namespace {

// unique_ptr skips its deleter for null, so a failed OpenSSL constructor leaves an empty handle
// that check() can test.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test PKI: ") + what + " failed");
    }
}

KeyPtr generateKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    // data points into the BIO's own buffer and has no terminating zero, so the length comes from
    // the return value. The bytes are copied here because the caller's BIO frees them.
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(n));
}

std::string keyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return bioText(bio.get());
}

std::string certPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
    return bioText(bio.get());
}

std::string certDer(X509* cert) {
    unsigned char* out = nullptr;
    // With out null, OpenSSL allocates the buffer and stores its address there; hence the
    // OPENSSL_free once the bytes are copied.
    int n = i2d_X509(cert, &out);
    check(n > 0, "i2d_X509");
    std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return der;
}

// Written independently of the application's pin code so each checks the other.
std::string pinOfKey(EVP_PKEY* key) {
    unsigned char* out = nullptr;
    // i2d_PUBKEY encodes the whole SubjectPublicKeyInfo, algorithm identifier included, and the
    // pin is the hash of exactly those bytes. Hashing the bare key point would give a different
    // pin.
    int n = i2d_PUBKEY(key, &out);
    check(n > 0, "i2d_PUBKEY");
    std::string spki(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return core::base64Encode(core::sha256(spki));
}

// Gives null, without throwing, when pem holds no readable private key: pinOfPem() relies on that
// to try a certificate next, while issue() turns it into an error.
KeyPtr readKey(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

void addName(X509_NAME* name, const std::string& cn) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Lumora Tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    // The context supplies what some values are computed from: "hash" uses the subject's public
    // key and "keyid" the issuer's key identifier. So the key must be set on cert, and the CA must
    // have its identifier, before this is called.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "X509V3_EXT_conf_nid");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

bool isIpAddress(const std::string& host) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
    ASN1_OCTET_STRING_free(ip);
    return ip != nullptr;
}

// Returns an unsigned certificate without an issuer. The caller sets the issuer and extensions and
// signs last, because the signature covers all of them.
CertPtr newCertificate(EVP_PKEY* key, const std::string& cn, bool version1) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    X509_set_version(cert.get(), version1 ? X509_VERSION_1 : X509_VERSION_3);
    std::string serial = core::randomBytes(8);
    BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()),
                           static_cast<int>(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starting an hour back keeps the certificate valid for a peer whose clock runs a little
    // behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    addName(X509_get_subject_name(cert.get()), cn);
    return cert;
}

}  // namespace

// Defined here so that users of the header need no OpenSSL includes.
struct TestPki::Impl {
    KeyPtr caKey;
    CertPtr caCert;
};

TestPki::TestPki(const std::string& caName) : impl_(std::make_unique<Impl>()) {
    impl_->caKey = generateKey();
    impl_->caCert = newCertificate(impl_->caKey.get(), caName, false);
    X509* ca = impl_->caCert.get();
    // Self-signed: the issuer is the CA's own subject.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Every version-3 certificate from issue() points back to this identifier through "keyid".
    addExtension(ca, ca, NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's size, not 1, so success is any value above zero.
    check(X509_sign(ca, impl_->caKey.get(), EVP_sha256()) > 0, "X509_sign");
    caPem_ = certPem(ca);
    caPin_ = pinOfKey(impl_->caKey.get());
}

// Defaulted here and not in the header because unique_ptr can delete Impl only where the type is
// complete.
TestPki::~TestPki() = default;

TestCertificate TestPki::serverCertificate(const std::string& host) const {
    return issue({host}, nullptr, false);
}

TestCertificate TestPki::serverCertificate(const std::vector<std::string>& hosts) const {
    return issue(hosts, nullptr, false);
}

TestCertificate TestPki::serverCertificate(const std::string& host, const TestKey& key) const {
    return issue({host}, &key, false);
}

TestCertificate TestPki::version1Certificate(const std::string& host) const {
    return issue({host}, nullptr, true);
}

TestCertificate TestPki::issue(const std::vector<std::string>& hosts, const TestKey* given,
                               bool version1) const {
    // Must come before hosts.front() below, which is undefined for an empty vector.
    check(!hosts.empty(), "a certificate without a host");
    KeyPtr key = given ? readKey(given->pem) : generateKey();
    check(key != nullptr, "reading the given key");
    CertPtr cert = newCertificate(key.get(), hosts.front(), version1);
    X509* ca = impl_->caCert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca));
    // Extensions exist only in version 3, so a version-1 certificate carries its host in the CN
    // alone.
    if (!version1) {
        addExtension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), ca, NID_key_usage, "critical,digitalSignature,keyAgreement");
        addExtension(cert.get(), ca, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), ca, NID_authority_key_identifier, "keyid");
        std::string names;
        for (const std::string& host : hosts) {
            names +=
                (names.empty() ? "" : ",") + std::string(isIpAddress(host) ? "IP:" : "DNS:") + host;
        }
        addExtension(cert.get(), ca, NID_subject_alt_name, names);
    }
    check(X509_sign(cert.get(), impl_->caKey.get(), EVP_sha256()) > 0, "X509_sign");
    return TestCertificate{certPem(cert.get()), certDer(cert.get()), keyPem(key.get()),
                           pinOfKey(key.get())};
}

TestKey TestPki::newKey() {
    KeyPtr key = generateKey();
    return TestKey{keyPem(key.get()), pinOfKey(key.get())};
}

std::string TestPki::pinOfPem(const std::string& pem) {
    if (KeyPtr key = readKey(pem)) {
        return pinOfKey(key.get());
    }
    // A second BIO is needed since the failed key read has already consumed the first.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        return {};
    }
    // get0 lends the key, which stays owned by cert, so it must not go into a KeyPtr.
    EVP_PKEY* pub = X509_get0_pubkey(cert.get());
    return pub ? pinOfKey(pub) : std::string();
}

bool TestPki::writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing pushes buffered bytes out before the state is read, so a failed write counts as
    // well as a failed open.
    return static_cast<bool>(out.flush());
}

}  // namespace lumora::testkit
