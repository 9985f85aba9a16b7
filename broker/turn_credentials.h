#pragma once
// Time-limited TURN credentials in coturn's "use-auth-secret" scheme: the user name is
// "<expiry in Unix seconds>:<session id>", the password base64 of its HMAC-SHA1 keyed
// with the shared secret. coturn refuses them once the expiry has passed.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumora::broker {

struct TurnCredentials {
    std::string username;
    std::string credential;
};

TurnCredentials turnCredentials(std::string_view secret, std::string_view sessionId,
                                std::int64_t expiryUnixSeconds);

}  // namespace lumora::broker
