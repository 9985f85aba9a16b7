#pragma once
// Accepts a signed release description only when its payload is signed by the trusted
// key, directly or through a chain of key hand-overs starting at it, and names this
// product, a well-formed digest and an expiry in the future.

#include <stdexcept>
#include <string>
#include <string_view>

#include "app/update/signed_release.h"
#include "core/clock.h"

namespace lumora::update {

// A description that must not be used. The message is one of "Invalid release
// signature", "Invalid or expired release", "Unknown signing key", or empty for
// malformed keys, signatures and chains; anything unreadable has a short English text.
class ReleaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ReleaseVerifier {
public:
    // trustedKey: standard base64 of a 32-byte Ed25519 public key.
    explicit ReleaseVerifier(std::string trustedKey) : trustedKey_(std::move(trustedKey)) {}

    const std::string& trustedKey() const { return trustedKey_; }

    // The release the document describes for kind ("exe"), checked at now; throws
    // ReleaseError. Nothing partial ever comes back.
    SignedRelease verify(std::string_view document, std::string_view kind,
                         core::WallTime now) const;

private:
    std::string trustedKey_;
};

}  // namespace lumora::update
