#include "app/device/tarvo_consent.h"

#include <chrono>
#include <limits>

#include "app/protocol/consent_offer.h"
#include "core/digest.h"

namespace lumora::device {

using Json = nlohmann::ordered_json;

namespace {

// One millisecond short of 24 hours: with the inclusive comparison in _current, an age of exactly
// 86,400,000 ms is already stale.
constexpr std::int64_t kDayMs = 86'399'999;

std::int64_t epochMs(core::WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The JSON library stores a parsed non-negative integer as unsigned, so that case comes first and
// refuses values above the int64 maximum, which a plain cast would turn negative. 5.0 and "5" both
// give nothing.
std::optional<std::int64_t> integer(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        return v.get<std::int64_t>();
    }
    return std::nullopt;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(first, last - first + 1);
}

std::string entryText(std::int64_t approvedAt, std::int64_t anchor) {
    return std::to_string(approvedAt) + ":" + std::to_string(anchor);
}

}  // namespace

// The first two tests put b in [1, a], so the subtraction cannot overflow and a time later than a
// fails.
bool TarvoConsent::_current(std::int64_t a, std::int64_t b) {
    return b >= 1 && b <= a && a - b <= kDayMs;
}

std::optional<TarvoConsent> TarvoConsent::verify(const protocol::SessionIncoming& message,
                                                 const settings::InstallIdentity& identity,
                                                 const std::string& endpointUrl,
                                                 settings::AppSettings& settings,
                                                 core::WallTime now) {
    if (!message.tarvoSession || !message.approvalRequired || message.resumes) {
        return std::nullopt;
    }
    constexpr std::string_view staffPrefix = "tarvo:";
    // An account id of "tarvo:" followed only by blanks names nobody and is refused.
    if (!message.signedIn || !message.accountId.starts_with(staffPrefix) ||
        trimmed(message.accountId.substr(staffPrefix.size())).empty()) {
        return std::nullopt;
    }
    if (!message.tarvoConsent || !endpointUrl.starts_with("wss://")) {
        return std::nullopt;
    }
    const auto offer = protocol::ConsentOffer::fromJson(*message.tarvoConsent);
    if (!offer) {
        return std::nullopt;
    }
    const protocol::ConsentSubject subject{identity.id, message.sessionId, message.accountId};
    if (!offer->verify(identity.secret, subject)) {
        return std::nullopt;
    }
    const std::string key = protocol::consentKey(identity.secret);
    std::string localKey =
        protocol::consentLocalKey(key, endpointUrl, identity.id, offer->userId, offer->scope);
    // Kept in the object so that remember can notice a revocation between verification and
    // connection.
    auto generation = settings.consentGeneration();
    if (!generation) {
        return std::nullopt;
    }
    return TarvoConsent(std::move(localKey), now, offer->issuedAt, std::move(*generation));
}

std::string TarvoConsent::_id() const {
    return protocol::consentEntryId(localKey_, generation_);
}

std::string TarvoConsent::_mac(const std::string& text) const {
    return protocol::consentEntryCode(localKey_, text);
}

Json TarvoConsent::_read(settings::AppSettings& settings, core::WallTime now) const {
    const std::string text = settings.tarvoConsent().value_or("{}");
    // Without exceptions: a number too large for any integer type is as unreadable as bad
    // syntax, and the reader reports it with an exception of another kind.
    const Json record = Json::parse(text, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
        return Json::object();
    }
    const std::int64_t nowMs = epochMs(now);
    Json kept = Json::object();
    for (const auto& [id, value] : record.items()) {
        if (!value.is_array() || value.size() != 3 || !value[2].is_string()) {
            continue;
        }
        const auto approvedAt = integer(value[0]);
        const auto anchor = integer(value[1]);
        if (!approvedAt || !anchor || !_current(nowMs, *approvedAt) ||
            !_current(issuedAt_, *anchor)) {
            continue;
        }
        kept[id] = value;
    }
    return kept;
}

bool TarvoConsent::trusted(settings::AppSettings& settings, core::WallTime now) const {
    const Json record = _read(settings, now);
    const auto it = record.find(_id());
    if (it == record.end()) {
        return false;
    }
    const Json& entry = *it;
    // _read kept only entries whose two times convert, so both dereferences hold a value here.
    const std::string expected = _mac(entryText(*integer(entry[0]), *integer(entry[1])));
    return core::constantTimeEqual(entry[2].get<std::string>(), expected);
}

void TarvoConsent::remember(settings::AppSettings& settings, core::WallTime connectedAt) const {
    const auto generation = settings.consentGeneration();
    if (!generation || *generation != generation_ || connectedAt < verifiedAt_) {
        return;
    }
    const std::int64_t approvedAt = epochMs(connectedAt);
    // Carries the connection over to the offer's time line: issued at 1,000,000 and connected 30 s
    // after verification gives 1,030,000. A later offer accepts the entry only if issued at or
    // after that point.
    const std::int64_t anchor =
        issuedAt_ +
        std::chrono::duration_cast<std::chrono::milliseconds>(connectedAt - verifiedAt_).count();
    // Reading again drops stale entries from what is saved; an earlier entry under the same id is
    // overwritten.
    Json record = _read(settings, connectedAt);
    record[_id()] = Json::array({approvedAt, anchor, _mac(entryText(approvedAt, anchor))});
    // A failed save disables remembered consents for the rest of the process; the
    // settings keep that flag, so there is nothing to do with the result here.
    (void)settings.saveConsent(record.dump(), generation_);
}

}  // namespace lumora::device
