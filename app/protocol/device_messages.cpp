#include "app/protocol/device_messages.h"

#include "app/protocol/message_fields.h"
#include "core/time_stamp.h"

namespace lumora::protocol {

using detail::Fields;

DeviceRegister::DeviceRegister(int protocolArg, std::string deviceIdArg,
                               std::string deviceSecretArg, std::string nameArg,
                               DevicePlatform platformArg, std::string clientArg,
                               std::vector<std::string> featuresArg,
                               std::optional<std::string> osArg)
    : protocol(protocolArg),
      deviceId(std::move(deviceIdArg)),
      deviceSecret(std::move(deviceSecretArg)),
      name(std::move(nameArg)),
      platform(platformArg),
      client(std::move(clientArg)),
      features(std::move(featuresArg)),
      os(std::move(osArg)) {}

Json DeviceRegister::body() const {
    Json out =
        Json{{"protocol", protocol}, {"deviceId", deviceId},        {"deviceSecret", deviceSecret},
             {"name", name},         {"platform", platform.name()}, {"client", client},
             {"features", features}};
    detail::putIfPresent(out, "os", os);
    return out;
}

DeviceRegistered::DeviceRegistered(std::string deviceIdArg) : deviceId(std::move(deviceIdArg)) {}

Json DeviceRegistered::body() const {
    return Json{{"deviceId", deviceId}};
}

DeviceCode::DeviceCode(std::string codeArg, core::WallTime expiresAtArg)
    : code(std::move(codeArg)), expiresAt(expiresAtArg) {}

Json DeviceCode::body() const {
    return Json{{"code", code}, {"expiresAt", core::formatTimestamp(expiresAt)}};
}

const std::shared_ptr<const DeviceBlocked>& DeviceBlocked::instance() {
    // Created on the first call, which the language makes thread-safe for a local static, and then
    // shared by every caller.
    static const std::shared_ptr<const DeviceBlocked> shared = std::make_shared<DeviceBlocked>();
    return shared;
}

SessionIncoming::SessionIncoming(SessionIncomingFields fields)
    : SessionIncomingFields(std::move(fields)) {}

Json SessionIncoming::body() const {
    Json out = Json::object();
    out["sessionId"] = sessionId;
    out["accountId"] = accountId;
    out["signedIn"] = signedIn;
    // This flag and tarvoSession are written only when true, while signedIn is always written.
    if (approvalRequired) {
        out["approvalRequired"] = true;
    }
    if (tarvoSession) {
        out["tarvoSession"] = true;
    }
    // Kept as an optional so that a value left unset stays distinct from an explicit false.
    detail::putIfPresent(out, "tarvoByCode", tarvoByCode);
    detail::putIfPresent(out, "tarvoConsent", tarvoConsent);
    // The key is always written, even for a session without a time limit, unlike the optional keys
    // around it.
    out["expiresAt"] = detail::dateOrNull(expiresAt);
    out["iceServers"] = detail::iceListJson(iceServers);
    detail::putIfPresent(out, "resumes", resumes);
    return out;
}

namespace {

std::shared_ptr<const ProtocolMessage> readRegister(const Fields& f) {
    return std::make_shared<DeviceRegister>(
        f.integer<int>("protocol"), f.string("deviceId"), f.string("deviceSecret"),
        f.string("name"), detail::requiredPlatform(f), f.optionalString("client").value_or("app"),
        detail::_strings(f.find("features")), f.optionalString("os"));
}

std::shared_ptr<const ProtocolMessage> readRegistered(const Fields& f) {
    return std::make_shared<DeviceRegistered>(f.string("deviceId"));
}

std::shared_ptr<const ProtocolMessage> readCode(const Fields& f) {
    auto expiresAt = detail::_date(&f.required("expiresAt"));
    return std::make_shared<DeviceCode>(f.string("code"), *expiresAt);
}

std::shared_ptr<const ProtocolMessage> readBlocked(const Fields&) {
    // The fields are ignored, so any body gives the same shared object.
    return DeviceBlocked::instance();
}

// The consent offer is a flat object. It is the one value kept as raw JSON, and copying
// or writing JSON recurses, so an absurdly nested one is dropped like a non-object.
constexpr std::size_t kConsentDepth = 16;

std::shared_ptr<const ProtocolMessage> readIncoming(const Fields& f) {
    const Json* consent = f.find("tarvoConsent");
    // An unusable offer is treated like an absent one: the session is still read, only without
    // tarvoConsent. The object test comes first, so the nesting check runs on objects alone.
    if (consent && !(consent->is_object() && detail::nestedWithin(*consent, kConsentDepth))) {
        consent = nullptr;
    }
    // Designated initializers must follow the declaration order of SessionIncomingFields, so
    // moving a field there means moving it here. Unlike call arguments, they are evaluated in that
    // order.
    return std::make_shared<SessionIncoming>(SessionIncomingFields{
        .sessionId = f.string("sessionId"),
        .accountId = f.string("accountId"),
        .signedIn = f.flag("signedIn"),
        .approvalRequired = f.exactlyTrue("approvalRequired"),
        .tarvoSession = f.exactlyTrue("tarvoSession"),
        .tarvoByCode = f.optionalFlag("tarvoByCode"),
        .tarvoConsent = consent ? std::optional<Json>(*consent) : std::nullopt,
        .expiresAt = detail::_date(f.find("expiresAt")),
        .iceServers = detail::_iceList(f.required("iceServers")),
        .resumes = f.optionalString("resumes"),
    });
}

// A message class is offered to readers only through its row here, so a new one needs a read
// function and a row.
constexpr detail::MessageKind kKinds[] = {
    {DeviceRegister::kType, readRegister},  {DeviceRegistered::kType, readRegistered},
    {DeviceCode::kType, readCode},          {DeviceBlocked::kType, readBlocked},
    {SessionIncoming::kType, readIncoming},
};

}  // namespace

std::span<const detail::MessageKind> detail::deviceMessageKinds() {
    // The table has static storage, so the span stays valid for the whole run.
    return kKinds;
}

}  // namespace lumora::protocol
