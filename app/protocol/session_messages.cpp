#include "app/protocol/session_messages.h"

#include <cmath>

#include "app/protocol/message_fields.h"
#include "core/time_stamp.h"

namespace lumora::protocol {

using detail::Fields;
using detail::Unreadable;

namespace {

// Also the start of longer bodies: fields keep the order they are added in, so sessionId comes
// first.
Json sessionOnly(const std::string& sessionId) {
    return Json{{"sessionId", sessionId}};
}

// JSON has no NaN or infinity (they would go out as null); a figure that is not a number
// was not measured.
void putIfFinite(Json& object, const char* key, const std::optional<double>& value) {
    if (value && std::isfinite(*value)) {
        object[key] = *value;
    }
}

}  // namespace

SignalMessage::SignalMessage(std::string sessionIdArg, SignalPayload payloadArg)
    : sessionId(std::move(sessionIdArg)), payload(std::move(payloadArg)) {}

Json SignalMessage::body() const {
    // The payload writes its own kind, which is what readSignal later uses to choose between a
    // description and a candidate.
    return Json{{"sessionId", sessionId}, {"payload", payload.toJson()}};
}

SessionEnd::SessionEnd(std::string sessionIdArg, std::optional<std::string> reasonArg)
    : sessionId(std::move(sessionIdArg)), reason(std::move(reasonArg)) {}

Json SessionEnd::body() const {
    Json out = sessionOnly(sessionId);
    // Without a reason the key is left out altogether, not written as null.
    detail::putIfPresent(out, "reason", reason);
    return out;
}

SessionWaiting::SessionWaiting(std::string sessionIdArg, std::int64_t secondsLeftArg)
    : sessionId(std::move(sessionIdArg)), secondsLeft(secondsLeftArg) {}

Json SessionWaiting::body() const {
    return Json{{"sessionId", sessionId}, {"secondsLeft", secondsLeft}};
}

SessionReboot::SessionReboot(std::string sessionIdArg) : sessionId(std::move(sessionIdArg)) {}

Json SessionReboot::body() const {
    return sessionOnly(sessionId);
}

SessionRebootCancel::SessionRebootCancel(std::string sessionIdArg)
    : sessionId(std::move(sessionIdArg)) {}

Json SessionRebootCancel::body() const {
    return sessionOnly(sessionId);
}

// The fields are a base class, so body() uses their names directly and readStats can fill them by
// name in one step.
SessionStats::SessionStats(SessionStatsFields fields) : SessionStatsFields(std::move(fields)) {}

// Figures that were not measured are left out. With rttMs 40, lossPct NaN and fps 30 the body
// holds sessionId, rttMs and fps only. Just the two floating-point figures need the finite test,
// as integers have no NaN.
Json SessionStats::body() const {
    Json out = sessionOnly(sessionId);
    detail::putIfPresent(out, "rttMs", rttMs);
    putIfFinite(out, "lossPct", lossPct);
    detail::putIfPresent(out, "bitrateInKbps", bitrateInKbps);
    detail::putIfPresent(out, "bitrateOutKbps", bitrateOutKbps);
    putIfFinite(out, "fps", fps);
    detail::putIfPresent(out, "width", width);
    detail::putIfPresent(out, "height", height);
    detail::putIfPresent(out, "path", path);
    return out;
}

SessionRating::SessionRating(std::string sessionIdArg, int starsArg)
    : sessionId(std::move(sessionIdArg)), stars(starsArg) {}

Json SessionRating::body() const {
    return Json{{"sessionId", sessionId}, {"stars", stars}};
}

SessionEnded::SessionEnded(std::string sessionIdArg, std::string byArg)
    : sessionId(std::move(sessionIdArg)), by(std::move(byArg)) {}

Json SessionEnded::body() const {
    return Json{{"sessionId", sessionId}, {"by", by}};
}

SessionRebooting::SessionRebooting(std::string sessionIdArg, core::WallTime resumeUntilArg)
    : sessionId(std::move(sessionIdArg)), resumeUntil(resumeUntilArg) {}

Json SessionRebooting::body() const {
    // resumeUntil is not optional, so it is formatted directly; the reader insists on it too.
    return Json{{"sessionId", sessionId}, {"resumeUntil", core::formatTimestamp(resumeUntil)}};
}

SessionLimit::SessionLimit(std::string sessionIdArg, std::optional<core::WallTime> expiresAtArg,
                           std::optional<std::vector<IceServer>> iceServersArg)
    : sessionId(std::move(sessionIdArg)),
      expiresAt(expiresAtArg),
      iceServers(std::move(iceServersArg)) {}

Json SessionLimit::body() const {
    // expiresAt is written even when there is none, as null.
    Json out = Json{{"sessionId", sessionId}, {"expiresAt", detail::dateOrNull(expiresAt)}};
    // No list and an empty list differ: the first leaves the key out, the second writes [].
    // readLimit keeps the two apart in the same way.
    if (iceServers) {
        out["iceServers"] = detail::iceListJson(*iceServers);
    }
    return out;
}

SessionRatingSaved::SessionRatingSaved(std::string sessionIdArg)
    : sessionId(std::move(sessionIdArg)) {}

Json SessionRatingSaved::body() const {
    return sessionOnly(sessionId);
}

ErrorMessage::ErrorMessage(std::string codeArg, std::string messageArg)
    : code(std::move(codeArg)), message(std::move(messageArg)) {}

Json ErrorMessage::body() const {
    // message is written even when empty, so an error read without one goes out again with an
    // empty text.
    return Json{{"code", code}, {"message", message}};
}

namespace {

std::shared_ptr<const ProtocolMessage> readSignal(const Fields& f) {
    std::string sessionId = f.string("sessionId");
    const Json& payload = f.required("payload");
    if (!payload.is_object()) {
        throw Unreadable("payload not an object");
    }
    // Called without an error string, so the exact reason is dropped here; the exception below
    // only makes the whole message unreadable.
    auto signal = SignalPayload::fromJson(payload);
    if (!signal) {
        throw Unreadable("unreadable signal payload");
    }
    return std::make_shared<SignalMessage>(std::move(sessionId), std::move(*signal));
}

std::shared_ptr<const ProtocolMessage> readEnd(const Fields& f) {
    // A null reason reads like a missing one; a reason that is not text rejects the message.
    return std::make_shared<SessionEnd>(f.string("sessionId"), f.optionalString("reason"));
}

std::shared_ptr<const ProtocolMessage> readWaiting(const Fields& f) {
    const auto secondsLeft = f.integer<std::int64_t>("secondsLeft");
    if (secondsLeft < 0) {
        throw Unreadable("negative secondsLeft");
    }
    return std::make_shared<SessionWaiting>(f.string("sessionId"), secondsLeft);
}

std::shared_ptr<const ProtocolMessage> readReboot(const Fields& f) {
    return std::make_shared<SessionReboot>(f.string("sessionId"));
}

std::shared_ptr<const ProtocolMessage> readRebootCancel(const Fields& f) {
    return std::make_shared<SessionRebootCancel>(f.string("sessionId"));
}

std::shared_ptr<const ProtocolMessage> readStats(const Fields& f) {
    // Each figure may be missing, but one that is present must fit: a width of 1920.5 throws and
    // loses the whole message, while fps takes 30 as well as 29.97.
    return std::make_shared<SessionStats>(SessionStatsFields{
        .sessionId = f.string("sessionId"),
        .rttMs = f.optionalInteger<std::int64_t>("rttMs"),
        .lossPct = f.optionalNumber("lossPct"),
        .bitrateInKbps = f.optionalInteger<std::int64_t>("bitrateInKbps"),
        .bitrateOutKbps = f.optionalInteger<std::int64_t>("bitrateOutKbps"),
        .fps = f.optionalNumber("fps"),
        .width = f.optionalInteger<int>("width"),
        .height = f.optionalInteger<int>("height"),
        .path = f.optionalString("path"),
    });
}

std::shared_ptr<const ProtocolMessage> readRating(const Fields& f) {
    // Both fields are required; a rating without stars, or with a fraction such as 4.5, is not
    // read.
    return std::make_shared<SessionRating>(f.string("sessionId"), f.integer<int>("stars"));
}

std::shared_ptr<const ProtocolMessage> readEnded(const Fields& f) {
    return std::make_shared<SessionEnded>(f.string("sessionId"), f.string("by"));
}

std::shared_ptr<const ProtocolMessage> readRebooting(const Fields& f) {
    // required throws for an absent or null value and _date for unreadable text, so the optional
    // holds a time when it is dereferenced below. Using find here instead would break that.
    auto resumeUntil = detail::_date(&f.required("resumeUntil"));
    return std::make_shared<SessionRebooting>(f.string("sessionId"), *resumeUntil);
}

std::shared_ptr<const ProtocolMessage> readLimit(const Fields& f) {
    // Absent and null both give no list. If there is one, a single unreadable server rejects the
    // whole message, not just that entry.
    const Json* servers = f.find("iceServers");
    return std::make_shared<SessionLimit>(
        f.string("sessionId"), detail::_date(f.find("expiresAt")),
        servers ? std::optional(detail::_iceList(*servers)) : std::nullopt);
}

std::shared_ptr<const ProtocolMessage> readRatingSaved(const Fields& f) {
    return std::make_shared<SessionRatingSaved>(f.string("sessionId"));
}

std::shared_ptr<const ProtocolMessage> readError(const Fields& f) {
    // Only the code is required; a missing or null message becomes an empty text, but one that is
    // not text still throws.
    return std::make_shared<ErrorMessage>(f.string("code"),
                                          f.optionalString("message").value_or(std::string()));
}

constexpr detail::MessageKind kKinds[] = {
    {SignalMessage::kType, readSignal},
    {SessionEnd::kType, readEnd},
    {SessionWaiting::kType, readWaiting},
    {SessionReboot::kType, readReboot},
    {SessionRebootCancel::kType, readRebootCancel},
    {SessionStats::kType, readStats},
    {SessionRating::kType, readRating},
    {SessionEnded::kType, readEnded},
    {SessionRebooting::kType, readRebooting},
    {SessionLimit::kType, readLimit},
    {SessionRatingSaved::kType, readRatingSaved},
    {ErrorMessage::kType, readError},
};

}  // namespace

std::span<const detail::MessageKind> detail::sessionMessageKinds() {
    // The table has static storage, so the span stays valid for the whole run.
    return kKinds;
}

}  // namespace lumora::protocol
