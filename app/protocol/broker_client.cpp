#include "app/protocol/broker_client.h"

#include <stdexcept>

namespace lumora::protocol {
namespace {

bool sameHost(const QString& a, const QString& b) {
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

std::set<std::string> splitPins(const std::string& text) {
    std::set<std::string> pins;
    std::size_t from = 0;
    for (;;) {
        std::size_t comma = text.find(',', from);
        pins.insert(text.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos) {
            return pins;
        }
        from = comma + 1;
    }
}

}  // namespace

BrokerClient::BrokerClient(const QUrl& uri, BrokerTrust trust)
    : trust_(std::move(trust)),
      pins_(splitPins(trust_.pins)),
      pinned_(sameHost(uri.host(), trust_.host)) {}

QNetworkProxy BrokerClient::proxy() const {
    return pinned_ ? QNetworkProxy(QNetworkProxy::NoProxy)
                   : QNetworkProxy(QNetworkProxy::DefaultProxy);
}

std::optional<core::Duration> BrokerClient::connectTimeout() const {
    if (!pinned_) {
        return std::nullopt;
    }
    return std::chrono::seconds(10);
}

QSslConfiguration BrokerClient::sslConfiguration() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (pinned_ && !trust_.extraCaCertificates.isEmpty()) {
        config.addCaCertificates(trust_.extraCaCertificates);
    }
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

std::optional<std::string> BrokerClient::checkTarget(const QUrl& target, bool viaProxy) const {
    if (!pinned_) {
        return std::nullopt;
    }
    const QString scheme = target.scheme().toLower();
    const bool https = scheme == QLatin1String("https") || scheme == QLatin1String("wss");
    const bool pinsUsable = pins_.size() >= 2 && !pins_.contains(std::string());
    if (!sameHost(target.host(), trust_.host) || target.port() != kBrokerPort || !https ||
        viaProxy || !pinsUsable) {
        return std::string(kUntrustedConfiguration);
    }
    return std::nullopt;
}

std::optional<std::string> BrokerClient::checkServerKey(const QSslCertificate& certificate) const {
    if (!pinned_) {
        return std::nullopt;
    }
    if (certificate.isNull()) {
        return std::string(kUnexpectedKey);
    }
    const QByteArray der = certificate.toDer();
    try {
        if (!pins_.contains(publicKeyPin(std::string_view(der.constData(), der.size())))) {
            return std::string(kUnexpectedKey);
        }
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

BrokerClient brokerClient(const QUrl& uri, const BrokerTrust& trust) {
    return BrokerClient(uri, trust);
}

}  // namespace lumora::protocol
