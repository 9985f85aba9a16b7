#include "app/protocol/broker_trust.h"

#include <QHostAddress>

#include <openssl/asn1.h>

#include <stdexcept>

#include "core/digest.h"
#include "core/encoding.h"

namespace lumora::protocol {
namespace {

// One DER element: where it starts, where its content starts and where it ends.
struct Element {
    const unsigned char* start = nullptr;
    const unsigned char* content = nullptr;
    const unsigned char* end = nullptr;
    int tag = 0;
    int tagClass = 0;
    bool constructed = false;

    bool isSequence() const {
        return constructed && tagClass == V_ASN1_UNIVERSAL && tag == V_ASN1_SEQUENCE;
    }
};

// Reads one header and steps over the content without looking inside. Passing the parent's end as
// limit keeps a child from reaching beyond its parent. The pointers refer to the caller's buffer,
// which must outlive the result.
Element readElement(const unsigned char* at, const unsigned char* limit) {
    if (at >= limit) {
        throw std::invalid_argument("certificate: truncated");
    }
    Element e;
    e.start = at;
    long length = 0;
    const unsigned char* p = at;
    int flags = ASN1_get_object(&p, &length, &e.tag, &e.tagClass, limit - at);
    // 0x80: malformed or longer than the input; 0x21: indefinite length, which DER forbids.
    if ((flags & 0x80) != 0 || (flags & 0x21) == 0x21) {
        throw std::invalid_argument("certificate: malformed DER");
    }
    e.constructed = (flags & V_ASN1_CONSTRUCTED) != 0;
    e.content = p;
    e.end = p + length;
    return e;
}

}  // namespace

QString normalisedHost(const QString& host) {
    QUrl url;
    url.setHost(host);
    QString name = url.host(QUrl::FullyEncoded).toLower();
    if (name.endsWith(QLatin1Char('.'))) {
        name.chop(1);
    }
    // An IPv4-mapped IPv6 address reaches the IPv4 host it carries.
    const QHostAddress address(name);
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped && address.protocol() == QAbstractSocket::IPv6Protocol) {
        return QHostAddress(v4).toString();
    }
    return name;
}

QUrl brokerUrl(const QString& scheme, const QString& host, const QString& path) {
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(kBrokerPort);
    url.setPath(path);
    return url;
}

QUrl brokerEndpoint(const QString& host) {
    return brokerUrl(QStringLiteral("wss"), host, QStringLiteral("/ws"));
}

std::string publicKeyPin(std::string_view der) {
    const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* limit = begin + der.size();
    Element certificate = readElement(begin, limit);
    if (!certificate.isSequence()) {
        throw std::invalid_argument("certificate: not a SEQUENCE");
    }
    Element tbs = readElement(certificate.content, certificate.end);
    if (!tbs.isSequence()) {
        throw std::invalid_argument("certificate: to-be-signed part is not a SEQUENCE");
    }
    // Version 1 certificates leave out the explicit [0] version, which shifts the key info.
    const std::size_t wanted = (tbs.content < tbs.end && *tbs.content == 0xA0) ? 6 : 5;
    const unsigned char* at = tbs.content;
    Element field;
    // Siblings have no index, so each one is read just to find where the next starts. With a
    // version, the fields are version 0, serial number 1, signature algorithm 2, issuer 3,
    // validity 4, subject 5 and key info 6; without it, key info is 5.
    for (std::size_t i = 0; i <= wanted; ++i) {
        field = readElement(at, tbs.end);
        at = field.end;
    }
    if (!field.isSequence()) {
        throw std::invalid_argument("certificate: subject public key info is not a SEQUENCE");
    }
    // Begins at start, not content: the tag and length bytes belong to the hashed structure.
    std::string_view spki(reinterpret_cast<const char*>(field.start),
                          static_cast<std::size_t>(field.end - field.start));
    return core::base64Encode(core::sha256(spki));
}

}  // namespace lumora::protocol
