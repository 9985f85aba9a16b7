#pragma once
// The portal consent offer that the broker attaches to a portal session: its constants,
// its HMAC keys and codes, signing on the broker and checking on the device. Both sides
// use these definitions so the two can never drift apart.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumora::protocol {

// Keyed with the device install secret, this label gives the consent key; the broker
// and the device must use the very same bytes.
inline constexpr std::string_view kConsentContextLabel = "lumora-tarvo-consent-v1";
// First line of the local key's input: a short word and a line feed.
inline constexpr std::string_view kConsentLocalTag = "local\n";
// Put before the generation text when naming a record entry.
inline constexpr std::string_view kConsentIdPrefix = "entry:";

// What a signature covers besides the offer's own fields.
struct ConsentSubject {
    std::string deviceId;
    std::string sessionId;
    std::string accountId;
};

// The "tarvoConsent" object of an incoming session.
struct ConsentOffer {
    std::int64_t userId = 0;
    std::string scope;
    std::int64_t issuedAt = 0;  // milliseconds since the epoch, broker clock
    std::string signature;      // lowercase hex HMAC-SHA-256

    // Keys in the order "userId", "scope", "issuedAt", "signature".
    nlohmann::ordered_json toJson() const;
    // Nothing unless every field has its type and lies in its valid range (user id 1 to
    // 2^31-1, issued-at 1 to 8.64e15, a valid scope, a 64-character lowercase hex
    // signature). Never throws.
    static std::optional<ConsentOffer> fromJson(const nlohmann::ordered_json& value) noexcept;

    // An offer for this device, signed with its install secret.
    static ConsentOffer sign(std::string_view deviceSecret, const ConsentSubject& subject,
                             std::int64_t userId, std::string_view scope, std::int64_t issuedAt);
    // True when the signature is the one sign() would give (compared in constant time).
    bool verify(std::string_view deviceSecret, const ConsentSubject& subject) const;
};

// "free:initial", or "free:" / "bound:" and a lowercase UUID; case-sensitive.
bool validConsentScope(std::string_view scope);

// 32 raw bytes: HMAC of the context label keyed with the install secret.
std::string consentKey(std::string_view deviceSecret);
// Lowercase hex over the six signed lines.
std::string consentSignature(std::string_view consentKey, const ConsentSubject& subject,
                             std::int64_t userId, std::string_view scope, std::int64_t issuedAt);
// 32 raw bytes binding a consent to this installation, broker, staff member and scope.
std::string consentLocalKey(std::string_view consentKey, std::string_view endpointUrl,
                            std::string_view deviceId, std::int64_t userId, std::string_view scope);
// Lowercase hex name of the record entry for a consent file generation.
std::string consentEntryId(std::string_view localKey, std::string_view generation);
// Lowercase hex code of an entry's text.
std::string consentEntryCode(std::string_view localKey, std::string_view text);

}  // namespace lumora::protocol
