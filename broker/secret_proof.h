#pragma once
// A secret as the broker keeps it: a random salt and the SHA-256 of salt and secret. The
// secrets are long random texts, so a copy of the database lets nobody register as anyone
// and tells nobody whether two installs share a secret.

#include <string>
#include <string_view>

namespace lumora::broker {

class SecretProof {
public:
    // "sha256:" SALT ":" DIGEST, both lowercase hex.
    static std::string make(std::string_view secret);
    // True when proof was made from this secret; compared in constant time.
    static bool matches(std::string_view proof, std::string_view secret);
};

}  // namespace lumora::broker
