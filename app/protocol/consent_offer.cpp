/*
 * Signs, parses and checks consent offers, and derives further keyed values from the same consent
 * key. Received JSON goes through fromJson, which judges form and ranges only; verify then
 * recomputes the signature from the device secret and the subject. Signing and verifying share
 * consentKey and consentSignature, so both sides hash identical text.
 */
#include "app/protocol/consent_offer.h"

#include "core/digest.h"
#include "core/encoding.h"

namespace lumora::protocol {
namespace {

constexpr std::int64_t kMaxUserId = 2147483647;
constexpr std::int64_t kMaxIssuedAt = 8640000000000000;

// An empty string passes, so callers settle the length themselves.
bool lowerHex(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Accepts the 8-4-4-4-12 layout in lower case; the version and variant digits are not examined.
bool lowerUuid(std::string_view s) {
    if (s.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !lowerHex(s.substr(i, 1))) {
            return false;
        }
    }
    return true;
}

// A number written as 5.0 is refused, since JSON parsing stores it as floating point. hi must not
// be negative, because it is cast to unsigned below.
std::optional<std::int64_t> integerIn(const nlohmann::ordered_json& v, std::int64_t lo,
                                      std::int64_t hi) {
    if (!v.is_number_integer()) {
        return std::nullopt;
    }
    // Compared as unsigned first: 18446744073709551615 would become -1 in the signed conversion.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)) {
        return std::nullopt;
    }
    const auto n = v.get<std::int64_t>();
    if (n < lo || n > hi) {
        return std::nullopt;
    }
    return n;
}

}  // namespace

// "free:initial" needs its own test because "initial" is no UUID; "bound:initial" is therefore
// refused. A scope shorter than a prefix is harmless, as substr clamps the length.
bool validConsentScope(std::string_view scope) {
    if (scope == "free:initial") {
        return true;
    }
    for (std::string_view prefix : {std::string_view("free:"), std::string_view("bound:")}) {
        if (scope.substr(0, prefix.size()) == prefix) {
            return lowerUuid(scope.substr(prefix.size()));
        }
    }
    return false;
}

std::string consentKey(std::string_view deviceSecret) {
    return core::hmacSha256(deviceSecret, kConsentContextLabel);
}

// The field order and the single newlines between fields are part of the signature: changing
// either invalidates the signatures already issued. No newline follows the account id, so an empty
// one leaves the text ending in the newline after issuedAt.
std::string consentSignature(std::string_view consentKey, const ConsentSubject& subject,
                             std::int64_t userId, std::string_view scope, std::int64_t issuedAt) {
    std::string text = subject.deviceId;
    text += '\n';
    text += subject.sessionId;
    text += '\n';
    text += std::to_string(userId);
    text += '\n';
    text += scope;
    text += '\n';
    text += std::to_string(issuedAt);
    text += '\n';
    text += subject.accountId;
    return core::hexLower(core::hmacSha256(consentKey, text));
}

// Binds the key to one endpoint, device, user and scope; a change in any of them gives a different
// key. The MAC is returned without hex encoding, unlike the signature.
std::string consentLocalKey(std::string_view consentKey, std::string_view endpointUrl,
                            std::string_view deviceId, std::int64_t userId,
                            std::string_view scope) {
    std::string text(kConsentLocalTag);
    text += endpointUrl;
    text += '\n';
    text += deviceId;
    text += '\n';
    text += std::to_string(userId);
    text += '\n';
    text += scope;
    return core::hmacSha256(consentKey, text);
}

std::string consentEntryId(std::string_view localKey, std::string_view generation) {
    std::string text(kConsentIdPrefix);
    text += generation;
    return core::hexLower(core::hmacSha256(localKey, text));
}

// Uses the caller's text as it stands, whereas consentEntryId puts its prefix in front before
// computing the same kind of MAC.
std::string consentEntryCode(std::string_view localKey, std::string_view text) {
    return core::hexLower(core::hmacSha256(localKey, text));
}

// The subject is not written out, so whoever verifies the offer must supply it.
nlohmann::ordered_json ConsentOffer::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["userId"] = userId;
    j["scope"] = scope;
    j["issuedAt"] = issuedAt;
    j["signature"] = signature;
    return j;
}

// Unknown members are ignored. Since the function is noexcept, the catch-all also turns a failed
// allocation into an empty result instead of ending the program.
std::optional<ConsentOffer> ConsentOffer::fromJson(const nlohmann::ordered_json& value) noexcept {
    try {
        if (!value.is_object()) {
            return std::nullopt;
        }
        const auto user = value.find("userId");
        const auto scope = value.find("scope");
        const auto issued = value.find("issuedAt");
        const auto signature = value.find("signature");
        // The end checks come first, so that no missing member is dereferenced by the type checks.
        if (user == value.end() || scope == value.end() || issued == value.end() ||
            signature == value.end() || !scope->is_string() || !signature->is_string()) {
            return std::nullopt;
        }
        ConsentOffer offer;
        const auto u = integerIn(*user, 1, kMaxUserId);
        const auto i = integerIn(*issued, 1, kMaxIssuedAt);
        offer.scope = scope->get<std::string>();
        offer.signature = signature->get<std::string>();
        // 64 hex digits are the 32 bytes of a SHA-256 MAC.
        if (!u || !i || !validConsentScope(offer.scope) || offer.signature.size() != 64 ||
            !lowerHex(offer.signature)) {
            return std::nullopt;
        }
        offer.userId = *u;
        offer.issuedAt = *i;
        return offer;
    } catch (...) {
        return std::nullopt;
    }
}

// Values are signed as given, without the checks of fromJson: a userId of 0 gets a signature, but
// the offer is refused when parsed.
ConsentOffer ConsentOffer::sign(std::string_view deviceSecret, const ConsentSubject& subject,
                                std::int64_t userId, std::string_view scope,
                                std::int64_t issuedAt) {
    ConsentOffer offer;
    offer.userId = userId;
    offer.scope = std::string(scope);
    offer.issuedAt = issuedAt;
    offer.signature = consentSignature(consentKey(deviceSecret), subject, userId, scope, issuedAt);
    return offer;
}

// An offer signed for another session yields a different MAC and fails. The age of issuedAt is not
// judged here; it only enters the signed text.
bool ConsentOffer::verify(std::string_view deviceSecret, const ConsentSubject& subject) const {
    const auto expected =
        consentSignature(consentKey(deviceSecret), subject, userId, scope, issuedAt);
    // Constant time keeps the duration from revealing how much of the signature matched.
    return core::constantTimeEqual(expected, signature);
}

}  // namespace lumora::protocol
