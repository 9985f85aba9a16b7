#pragma once
// The client of the broker's sign-in API at https://HOST:8443/api, made through the
// pinned broker client. Prepared for the support console; nothing calls it yet.

#include <QNetworkAccessManager>
#include <QUrl>
#include <string_view>

#include "app/protocol/broker_client.h"
#include "app/protocol/broker_trust.h"

namespace lumora::protocol {

class AuthApi {
public:
    AuthApi(const BrokerTrust& trust, core::Clock& clock);

    // https://HOST:8443/api, without a trailing "/".
    const QUrl& baseUrl() const { return base_; }
    // The address of path below the base: "session" and "/session" give .../api/session.
    QUrl endpoint(std::string_view path) const;
    const BrokerClient& client() const { return client_; }
    // GET of path below the base through the pinned client; the caller owns the reply and
    // reads a failure with BrokerClient::failure.
    QNetworkReply* get(std::string_view path);

private:
    QUrl base_;
    BrokerClient client_;
    core::Clock& clock_;
    QNetworkAccessManager network_;
};

}  // namespace lumora::protocol
