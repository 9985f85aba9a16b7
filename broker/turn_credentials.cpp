/*
 * Builds the user name first and then signs exactly those bytes, so any change to its format
 * changes the password too.
 */
#include "broker/turn_credentials.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "core/encoding.h"

namespace lumora::broker {

TurnCredentials turnCredentials(std::string_view secret, std::string_view sessionId,
                                std::int64_t expiryUnixSeconds) {
    TurnCredentials c;
    c.username = std::to_string(expiryUnixSeconds) + ":" + std::string(sessionId);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(c.username.data()), c.username.size(), mac,
              &len)) {
        throw std::runtime_error("HMAC-SHA1 unavailable");
    }
    // len is 20 for SHA-1, so the raw digest becomes 28 base64 characters. It may contain zero
    // bytes, hence the explicit length.
    c.credential = core::base64Encode(std::string_view(reinterpret_cast<char*>(mac), len));
    return c;
}

}  // namespace lumora::broker
