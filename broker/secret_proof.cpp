/*
 * The salt is stored in the proof itself, so matching means rebuilding the whole proof from that
 * salt and the offered secret, then comparing the two texts.
 */
#include "broker/secret_proof.h"

#include "core/digest.h"
#include "core/encoding.h"
#include "core/random.h"

namespace lumora::broker {
namespace {

constexpr std::string_view kScheme = "sha256:";
constexpr std::size_t kSaltBytes = 16;

std::string withSalt(std::string_view saltHex, std::string_view secret) {
    // The salt is hashed as its hex text, not as raw bytes.
    std::string input(saltHex);
    input += ':';
    input += secret;
    return std::string(kScheme) + std::string(saltHex) + ":" + core::hexLower(core::sha256(input));
}

}  // namespace

std::string SecretProof::make(std::string_view secret) {
    return withSalt(core::hexLower(core::randomBytes(kSaltBytes)), secret);
}

bool SecretProof::matches(std::string_view proof, std::string_view secret) {
    if (proof.substr(0, kScheme.size()) != kScheme) {
        return false;
    }
    // 16 salt bytes make 32 hex digits; a shorter proof just yields a shorter salt and fails the
    // comparison.
    const auto salt = proof.substr(kScheme.size(), kSaltBytes * 2);
    return core::constantTimeEqual(proof, withSalt(salt, secret));
}

}  // namespace lumora::broker
