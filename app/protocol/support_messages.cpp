#include "app/protocol/support_messages.h"

#include "app/protocol/message_fields.h"

namespace lumora::protocol {

using detail::Fields;

// Strings and lists are taken by value and moved into the const members, so a caller that hands
// over temporaries pays for no copy. The constructor does not check that installId and
// installSecret come together; body() does.
SupportHello::SupportHello(int protocolArg, std::string clientArg,
                           std::optional<std::string> tokenArg,
                           std::optional<std::string> installIdArg,
                           std::optional<std::string> installSecretArg,
                           std::vector<std::string> featuresArg)
    : protocol(protocolArg),
      client(std::move(clientArg)),
      token(std::move(tokenArg)),
      installId(std::move(installIdArg)),
      installSecret(std::move(installSecretArg)),
      features(std::move(featuresArg)) {}

Json SupportHello::body() const {
    Json out = Json::object();
    out["protocol"] = protocol;
    out["client"] = client;
    detail::putIfPresent(out, "token", token);
    // Half an install identity is useless to the broker; send both or neither.
    if (installId && installSecret) {
        out["installId"] = *installId;
        out["installSecret"] = *installSecret;
    }
    // Written even when the list is empty, so the key is part of every hello.
    out["features"] = features;
    return out;
}

SupportReady::SupportReady(std::string accountIdArg, int maxSessionsArg, bool signedInArg,
                           std::optional<std::int64_t> sessionLimitSecondsArg)
    : accountId(std::move(accountIdArg)),
      maxSessions(maxSessionsArg),
      signedIn(signedInArg),
      sessionLimitSeconds(sessionLimitSecondsArg) {}

Json SupportReady::body() const {
    // sessionLimitSeconds keeps its key when it has no value, so the body has the same four keys
    // each time.
    return Json{{"accountId", accountId},
                {"maxSessions", maxSessions},
                {"signedIn", signedIn},
                {"sessionLimitSeconds", detail::orNull(sessionLimitSeconds)}};
}

SessionConnect::SessionConnect(std::string requestIdArg, std::string codeArg)
    : requestId(std::move(requestIdArg)), code(std::move(codeArg)) {}

Json SessionConnect::body() const {
    return Json{{"requestId", requestId}, {"code", code}};
}

const std::shared_ptr<const DevicesList>& DevicesList::instance() {
    // Built on the first call and kept for the rest of the run; the language guarantees a single
    // construction even when threads race for that call. Sharing one object works because the
    // message has no state of its own.
    static const std::shared_ptr<const DevicesList> shared = std::make_shared<DevicesList>();
    return shared;
}

SessionStarted::SessionStarted(std::string requestIdArg, std::string sessionIdArg,
                               std::string deviceIdArg, std::string deviceNameArg,
                               DevicePlatform platformArg, std::vector<IceServer> iceServersArg,
                               std::optional<core::WallTime> expiresAtArg,
                               std::optional<std::string> resumesArg,
                               std::optional<std::string> osArg)
    : requestId(std::move(requestIdArg)),
      sessionId(std::move(sessionIdArg)),
      deviceId(std::move(deviceIdArg)),
      deviceName(std::move(deviceNameArg)),
      platform(platformArg),
      iceServers(std::move(iceServersArg)),
      expiresAt(expiresAtArg),
      resumes(std::move(resumesArg)),
      os(std::move(osArg)) {}

Json SessionStarted::body() const {
    Json out = Json::object();
    out["requestId"] = requestId;
    out["sessionId"] = sessionId;
    out["deviceId"] = deviceId;
    out["deviceName"] = deviceName;
    out["platform"] = platform.name();
    out["iceServers"] = detail::iceListJson(iceServers);
    out["expiresAt"] = detail::dateOrNull(expiresAt);
    detail::putIfPresent(out, "resumes", resumes);
    detail::putIfPresent(out, "os", os);
    return out;
}

SessionRejected::SessionRejected(std::string requestIdArg, std::string reasonArg,
                                 std::optional<std::int64_t> retryAfterSecondsArg)
    : requestId(std::move(requestIdArg)),
      reason(std::move(reasonArg)),
      retryAfterSeconds(retryAfterSecondsArg) {}

Json SessionRejected::body() const {
    Json out = Json{{"requestId", requestId}, {"reason", reason}};
    detail::putIfPresent(out, "retryAfterSeconds", retryAfterSeconds);
    return out;
}

SessionResumeFailed::SessionResumeFailed(std::string sessionIdArg, std::string reasonArg)
    : sessionId(std::move(sessionIdArg)), reason(std::move(reasonArg)) {}

Json SessionResumeFailed::body() const {
    return Json{{"sessionId", sessionId}, {"reason", reason}};
}

DevicesMessage::DevicesMessage(std::vector<DeviceEntry> devicesArg)
    : devices(std::move(devicesArg)) {}

Json DevicesMessage::body() const {
    // Starts as an array so that having no devices gives an empty list and not null, which a
    // default Json would hold.
    Json list = Json::array();
    for (const auto& entry : devices) {
        list.push_back(entry.toJson());
    }
    return Json{{"devices", std::move(list)}};
}

namespace {

// Reads installId and installSecret independently, so a hello that carries only one of them keeps
// it in the message, while body() of that same message leaves it out.
std::shared_ptr<const ProtocolMessage> readHello(const Fields& f) {
    return std::make_shared<SupportHello>(f.integer<int>("protocol"), f.string("client"),
                                          f.optionalString("token"), f.optionalString("installId"),
                                          f.optionalString("installSecret"),
                                          detail::_strings(f.find("features")));
}

std::shared_ptr<const ProtocolMessage> readReady(const Fields& f) {
    return std::make_shared<SupportReady>(f.string("accountId"), f.integer<int>("maxSessions"),
                                          f.flag("signedIn"),
                                          f.optionalInteger<std::int64_t>("sessionLimitSeconds"));
}

std::shared_ptr<const ProtocolMessage> readConnect(const Fields& f) {
    return std::make_shared<SessionConnect>(f.string("requestId"), f.string("code"));
}

// Ignores the body, so extra fields in a received message have no effect, and hands out the shared
// instance instead of a new object.
std::shared_ptr<const ProtocolMessage> readDevicesList(const Fields&) {
    return DevicesList::instance();
}

std::shared_ptr<const ProtocolMessage> readStarted(const Fields& f) {
    return std::make_shared<SessionStarted>(
        f.string("requestId"), f.string("sessionId"), f.string("deviceId"), f.string("deviceName"),
        detail::requiredPlatform(f), detail::_iceList(f.required("iceServers")),
        detail::_date(f.find("expiresAt")), f.optionalString("resumes"), f.optionalString("os"));
}

std::shared_ptr<const ProtocolMessage> readRejected(const Fields& f) {
    return std::make_shared<SessionRejected>(f.string("requestId"), f.string("reason"),
                                             f.optionalInteger<std::int64_t>("retryAfterSeconds"));
}

std::shared_ptr<const ProtocolMessage> readResumeFailed(const Fields& f) {
    return std::make_shared<SessionResumeFailed>(f.string("sessionId"), f.string("reason"));
}

std::shared_ptr<const ProtocolMessage> readDevices(const Fields& f) {
    return std::make_shared<DevicesMessage>(detail::listOf<DeviceEntry>(f.required("devices")));
}

// A new message needs its own line here, or its reader is not part of the table that callers get.
// The reader must build the same class whose kType stands beside it.
constexpr detail::MessageKind kKinds[] = {
    {SupportHello::kType, readHello},
    {SupportReady::kType, readReady},
    {SessionConnect::kType, readConnect},
    {DevicesList::kType, readDevicesList},
    {SessionStarted::kType, readStarted},
    {SessionRejected::kType, readRejected},
    {SessionResumeFailed::kType, readResumeFailed},
    {DevicesMessage::kType, readDevices},
};

}  // namespace

// The span points at kKinds, which has static storage, so it stays valid for the whole run and the
// caller owns nothing.
std::span<const detail::MessageKind> detail::supportMessageKinds() {
    return kKinds;
}

}  // namespace lumora::protocol
