#pragma once
// A throw-away certificate authority for TLS tests: a CA, server certificates for a host
// name or IP address (the matching SAN), spare keys and the SubjectPublicKeyInfo pins
// (base64 SHA-256) of all of them. Everything is made in memory with OpenSSL; keys are
// EC P-256 so a test pays only milliseconds for them.

#include <memory>
#include <string>
#include <vector>

namespace lumora::testkit {

// A private key with its pin.
struct TestKey {
    std::string pem;  // PKCS#8 private key
    std::string pin;  // pin of the public half
};

struct TestCertificate {
    std::string pem;     // the certificate alone
    std::string der;     // the same, DER bytes
    std::string keyPem;  // its private key (PKCS#8)
    std::string pin;     // pin of its public key
};

class TestPki {
public:
    explicit TestPki(const std::string& caName = "Lumora Test CA");
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& caPem() const { return caPem_; }
    const std::string& caPin() const { return caPin_; }

    // A version-3 server certificate signed by this CA, valid from an hour ago for a
    // year. The SAN is an IP address when host parses as one, else a DNS name.
    TestCertificate serverCertificate(const std::string& host) const;
    // One certificate for several names and addresses (the first is also its CN).
    TestCertificate serverCertificate(const std::vector<std::string>& hosts) const;
    // The same over an existing key (a renewal keeps the pin).
    TestCertificate serverCertificate(const std::string& host, const TestKey& key) const;
    // A version-1 certificate (no version field, no extensions) for host, signed by
    // this CA: the subject public key info sits one place earlier in it.
    TestCertificate version1Certificate(const std::string& host) const;

    // A fresh key that no certificate uses yet, e.g. the operator's spare.
    static TestKey newKey();
    // Pin of the public key in a PEM private key or certificate; empty when unreadable.
    static std::string pinOfPem(const std::string& pem);

    // Writes text to path (creating nothing else); false when it cannot.
    static bool writeFile(const std::string& path, const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string caPem_;
    std::string caPin_;

    TestCertificate issue(const std::vector<std::string>& hosts, const TestKey* key,
                          bool version1) const;
};

}  // namespace lumora::testkit
