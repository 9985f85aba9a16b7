/*
 * Builds addresses under the broker's /api base and sends GETs to them through a client that is
 * pinned whatever the address.
 */
#include "app/protocol/auth_api.h"

namespace lumora::protocol {

AuthApi::AuthApi(const BrokerTrust& trust, core::Clock& clock)
    : base_(brokerUrl(QStringLiteral("https"), trust.host, QStringLiteral("/api"))),
      client_(BrokerClient::forBroker(trust)),
      clock_(clock) {}

QNetworkReply* AuthApi::get(std::string_view path) {
    return client_.get(network_, endpoint(path), clock_);
}

QUrl AuthApi::endpoint(std::string_view path) const {
    // Drops every leading slash: "//session" becomes /api/session, and an empty path gives /api/.
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    QUrl url = base_;
    url.setPath(base_.path() + QLatin1Char('/') +
                QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
    return url;
}

}  // namespace lumora::protocol
