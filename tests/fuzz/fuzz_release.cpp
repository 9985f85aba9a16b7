// Any bytes as a downloaded release description through the verifier: a release comes
// back only for a document the trusted key signed (directly or through its hand-overs),
// otherwise ReleaseError, never another failure. The seeds were written by lumora-release
// with the key below and a hand-over from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/update/release_verifier.h"

namespace {

constexpr const char* kTrustedKey = "nnlFB5lBkMWlUcfsgNieCYsixYoSLUDSpXYP89OEijA=";
// The seeds expire in 2030.
const lumora::core::WallTime kNow{std::chrono::milliseconds(1'767'225'600'000)};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const lumora::update::ReleaseVerifier verifier(kTrustedKey);
    try {
        const auto release = verifier.verify(
            std::string_view(reinterpret_cast<const char*>(data), size), "exe", kNow);
        if (release.digest.size() != 64 || !(kNow < release.expires)) {
            std::abort();
        }
    } catch (const lumora::update::ReleaseError&) {
    }
    return 0;
}
