#pragma once
// The signed release description as the operator's release tool writes it and this
// application reads it: names, the product identifier and the hand-over message. Both
// sides build on these, so they cannot drift apart.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::update {

// The payload's "product" must be this.
inline constexpr std::string_view kReleaseProduct = "lumora-desktop";
// Starts every hand-over message; ends in a line feed itself.
inline constexpr std::string_view kHandoverLabel = "lumora-release-handover-v1\n";
// Where an installation keeps a release-signing key that replaced the built-in one.
inline constexpr std::string_view kReleaseKeySecret = "lumora.office.release.key";
// The signed description under the download base.
inline constexpr std::string_view kDescriptionName = "version.json";
// Longer chains are refused unread.
inline constexpr std::size_t kMaxChainLinks = 256;
// A description is signed for at most this long: a leaked old one cannot be served for
// years, and a far date is more likely a mistake than a plan.
inline constexpr std::chrono::hours kLongestValidity{24 * 400};
// Raw sizes of keys and signatures.
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

// What the key that hands over signs: the label, then both keys as written in the link,
// each followed by a line feed.
std::string handoverMessage(std::string_view from, std::string_view to);

// The payload's fields of one release kind ("exe": "exeSha256", "exeVersion", "exeBytes").
std::string digestField(std::string_view kind);
std::string versionField(std::string_view kind);
std::string bytesField(std::string_view kind);

// The raw 32 bytes of a key given in its standard base64 text; nothing for any other
// text, including other spellings of the same bytes, so one key has exactly one text.
std::optional<std::string> decodeKey(std::string_view text);

}  // namespace lumora::update
