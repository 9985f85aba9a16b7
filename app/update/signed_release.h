#pragma once
// A release description that passed verification; decides whether a downloaded file may
// be installed.

#include <string>

#include "core/clock.h"

namespace lumora::update {

struct SignedRelease {
    std::string signer;   // base64 key that signed it
    std::string payload;  // the payload's text
    std::string digest;   // 64 lowercase hex digits
    core::WallTime expires;

    // The SHA-256 of the whole file at path, read as a stream, is the release's digest and
    // the release has not expired at now; false when the file cannot be read.
    bool matches(const std::string& path, core::WallTime now) const;
};

}  // namespace lumora::update
