#pragma once
// Ed25519 signatures on OpenSSL: verification for the app, signing for tools and tests.

#include <string>
#include <string_view>

namespace lumora::core {

struct Ed25519KeyPair {
    std::string seed;       // 32-byte private seed
    std::string publicKey;  // 32 bytes
};

Ed25519KeyPair ed25519Generate();
std::string ed25519PublicKey(std::string_view seed);
// 64-byte signature; throws std::invalid_argument for a seed that is not 32 bytes.
std::string ed25519Sign(std::string_view seed, std::string_view message);
// False for any malformed key or signature.
bool ed25519Verify(std::string_view publicKey, std::string_view message,
                   std::string_view signature);

}  // namespace lumora::core
