#pragma once
// Who the broker is: its host, the two pins of its public key and, for a self-hosted
// broker, the extra CA that signed its certificate. Plus the pin of a certificate.

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <string>
#include <string_view>

namespace lumora::protocol {

inline constexpr int kBrokerPort = 8443;

struct BrokerTrust {
    QString host;
    // Two pins separated by a comma; split into a set whenever a client is built.
    std::string pins;
    // Trusted in addition to the system's roots (a self-hosted broker's own CA).
    QList<QSslCertificate> extraCaCertificates;
};

// The one spelling of a host name or address, for telling whether two spellings name the
// same host: "[::1]" and "0:0::1", "2130706433" and "127.0.0.1", "XN--90AEXM.XN--P1AI",
// "блог.рф" and "xn--90aexm.xn--p1ai." all come out alike (lower-case ASCII, no brackets,
// no trailing dot), and an IPv4-mapped IPv6 address as the IPv4 address it carries
// ("::ffff:7f00:1" as "127.0.0.1"). Empty when host is no valid host.
QString normalisedHost(const QString& host);

// scheme://HOST:8443/path, e.g. https://HOST:8443/api.
QUrl brokerUrl(const QString& scheme, const QString& host, const QString& path);
// wss://HOST:8443/ws
QUrl brokerEndpoint(const QString& host);

// Base64 (with padding) SHA-256 of the certificate's SubjectPublicKeyInfo, taken as the
// exact DER bytes found in the certificate. Throws std::invalid_argument when the DER is
// not a certificate.
std::string publicKeyPin(std::string_view der);

}  // namespace lumora::protocol
