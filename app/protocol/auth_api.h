#pragma once
// The client of the broker's sign-in API at https://HOST:8443/api, made through the
// pinned broker client. Prepared for the support console; nothing calls it yet.

#include <QUrl>
#include <string_view>

#include "app/protocol/broker_client.h"
#include "app/protocol/broker_trust.h"

namespace lumora::protocol {

class AuthApi {
public:
    explicit AuthApi(const BrokerTrust& trust);

    // https://HOST:8443/api, without a trailing "/".
    const QUrl& baseUrl() const { return base_; }
    // The address of path below the base: "session" and "/session" give .../api/session.
    QUrl endpoint(std::string_view path) const;
    const BrokerClient& client() const { return client_; }

private:
    QUrl base_;
    BrokerClient client_;
};

}  // namespace lumora::protocol
