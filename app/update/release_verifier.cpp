/*
 * Turns a JSON document into a SignedRelease or throws ReleaseError. verify decodes the payload,
 * lets resolve walk the hand-over chain from the trusted key to the signer, checks the signature,
 * and only then parses the payload and reads its fields. member and text make a missing or
 * mistyped field an error rather than a default value.
 */
#include "app/update/release_verifier.h"

#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "app/update/release_format.h"
#include "core/ed25519.h"
#include "core/encoding.h"
#include "core/time_stamp.h"

namespace lumora::update {
namespace {

using Json = nlohmann::json;

const char* kBadSignature = "Invalid release signature";
const char* kBadRelease = "Invalid or expired release";
const char* kUnknownKey = "Unknown signing key";

[[noreturn]] void fail(const char* message) {
    throw ReleaseError(message);
}

// Returns a reference into object, so object must outlive its use.
const Json& member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) {
        throw ReleaseError(std::string("в описании выпуска нет поля \"") + key + "\"");
    }
    return *it;
}

std::string text(const Json& object, const char* key) {
    const Json& value = member(object, key);
    if (!value.is_string()) {
        throw ReleaseError(std::string("release field \"") + key + "\" is not text");
    }
    return value.get<std::string>();
}

std::string decoded(const std::string& base64, const char* what) {
    auto bytes = core::base64Decode(base64);
    if (!bytes) {
        throw ReleaseError(std::string("release field \"") + what + "\" is not base64");
    }
    return *bytes;
}

// The key the chain makes trusted, when it is signer.
std::string resolve(const std::string& trustedKey, const std::string& signer, const Json& chain) {
    if (!decodeKey(trustedKey) || !chain.is_array() || chain.size() > kMaxChainLinks) {
        fail("");
    }
    std::string current = trustedKey;
    std::set<std::string> seen{current};
    for (const Json& link : chain) {
        if (!link.is_object()) {
            fail("");
        }
        // Links from keys older than the trusted one are passed over unread.
        const auto from = link.find("from");
        if (from == link.end() || !from->is_string() || from->get<std::string>() != current) {
            continue;
        }
        const auto to = link.find("to");
        const auto proof = link.find("proof");
        if (to == link.end() || !to->is_string() || proof == link.end() || !proof->is_string()) {
            fail("");
        }
        const std::string next = to->get<std::string>();
        const auto proofBytes = core::base64Decode(proof->get<std::string>());
        // A key already seen would lead the chain back in a circle. Checking next here also means
        // that *decodeKey(current) has a value in the following round.
        if (!decodeKey(next) || seen.contains(next) || !proofBytes) {
            fail("");
        }
        seen.insert(next);
        if (!core::ed25519Verify(*decodeKey(current), handoverMessage(current, next),
                                 *proofBytes)) {
            fail("");
        }
        current = next;
    }
    // Only the end of the chain may sign. With trusted key A and links A to B and B to C, current
    // ends at C, so a release signed by A or B is refused; with trusted key B the first link is
    // skipped and the result is again C.
    if (signer != current) {
        fail(kUnknownKey);
    }
    return current;
}

}  // namespace

SignedRelease ReleaseVerifier::verify(std::string_view document, std::string_view kind,
                                      core::WallTime now) const {
    // With exceptions off, broken input gives a discarded value, so callers meet ReleaseError and
    // not the JSON library's own exceptions.
    const Json doc = Json::parse(document, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        throw ReleaseError("описание выпуска — не объект JSON");
    }
    const std::string payload = decoded(text(doc, "signed"), "signed");
    const std::string key = resolve(trustedKey_, text(doc, "signer"), member(doc, "chain"));
    const auto keyBytes = core::base64Decode(key);
    const auto signature = core::base64Decode(text(doc, "signature"));
    if (!keyBytes || keyBytes->size() != kKeyBytes || !signature ||
        signature->size() != kSignatureBytes) {
        fail("");
    }
    // The signature covers the decoded payload bytes, not their base64 text.
    if (!core::ed25519Verify(*keyBytes, payload, *signature)) {
        fail(kBadSignature);
    }
    // The JSON reader rejects text that is not UTF-8.
    const Json body = Json::parse(payload, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        throw ReleaseError("содержимое выпуска — не объект JSON");
    }
    const std::string digest = text(body, digestField(kind).c_str());
    const auto expires = core::parseZonedTimestamp(text(body, "expires"));
    if (!expires) {
        throw ReleaseError("срок действия выпуска указан не датой и временем с поясом");
    }
    static const std::regex kDigest("^[a-f0-9]{64}$");
    // An expiry equal to now already counts as expired. The other bound is 9600 hours, or 400
    // days: exactly that far ahead passes, anything beyond does not.
    if (text(body, "product") != kReleaseProduct || !std::regex_match(digest, kDigest) ||
        !(now < *expires) || *expires - now > kLongestValidity) {
        fail(kBadRelease);
    }
    return SignedRelease{key, payload, digest, *expires};
}

}  // namespace lumora::update
