/*
 * Compares a file with a release, testing expiry first so that an expired release costs no
 * hashing.
 */
#include "app/update/signed_release.h"

#include "core/digest.h"
#include "core/encoding.h"

namespace lumora::update {

bool SignedRelease::matches(const std::string& path, core::WallTime now) const {
    if (!(now < expires)) {
        return false;
    }
    const auto sum = core::sha256File(path);
    return sum && core::hexLower(*sum) == digest;
}

}  // namespace lumora::update
