#pragma once
// Messages of the device link: registration, the connection code, blocking and the
// arrival of a session.

#include <optional>
#include <string>
#include <vector>

#include "app/protocol/protocol_message.h"
#include "app/protocol/protocol_values.h"

namespace lumora::protocol {

// Capability names the device announces in "features", in this order.
inline const std::vector<std::string> kDeviceFeatures = {
    "stats",          "rating",        "limit_update",     "ban",
    "tarvo_approval", "tarvo_by_code", "tarvo_consent_v1", "manual_capture"};

// device to broker, first message on every device link.
class DeviceRegister final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "device.register";

    DeviceRegister(int protocol, std::string deviceId, std::string deviceSecret, std::string name,
                   DevicePlatform platform, std::string client, std::vector<std::string> features,
                   std::optional<std::string> os = std::nullopt);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const int protocol;
    const std::string deviceId;
    const std::string deviceSecret;
    const std::string name;
    const DevicePlatform platform;
    const std::string client;  // "app" when the sender left it out
    const std::vector<std::string> features;
    // Lumora's own key after the common ones: the device's operating system ("windows",
    // "linux"), so a console can tell a Linux desktop from the "windows" platform it
    // shares with it. Nothing from a device that does not say.
    const std::optional<std::string> os;
};

// broker to device: the registration was accepted.
class DeviceRegistered final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "device.registered";

    explicit DeviceRegistered(std::string deviceId);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string deviceId;
};

// broker to device: the current connection code and when it expires.
class DeviceCode final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "device.code";

    DeviceCode(std::string code, core::WallTime expiresAt);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string code;
    const core::WallTime expiresAt;
};

// broker to device: nobody may connect to this device now. Has no fields; instance()
// serves for every occurrence.
class DeviceBlocked final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "device.blocked";

    static const std::shared_ptr<const DeviceBlocked>& instance();

    std::string_view type() const override { return kType; }
    Json body() const override { return Json::object(); }
};

// What a session.incoming message says, set by name.
struct SessionIncomingFields {
    std::string sessionId;
    std::string accountId;
    bool signedIn = false;
    bool approvalRequired = false;
    bool tarvoSession = false;
    std::optional<bool> tarvoByCode = std::nullopt;
    // The portal's signed consent offer, kept as read; always a JSON object when present.
    std::optional<Json> tarvoConsent = std::nullopt;
    // None: the session has no time limit.
    std::optional<core::WallTime> expiresAt = std::nullopt;
    std::vector<IceServer> iceServers = {};
    std::optional<std::string> resumes = std::nullopt;
};

// broker to device: a specialist wants to connect.
class SessionIncoming final : public ProtocolMessage, public SessionIncomingFields {
public:
    static constexpr std::string_view kType = "session.incoming";

    explicit SessionIncoming(SessionIncomingFields fields);

    std::string_view type() const override { return kType; }
    Json body() const override;
};

}  // namespace lumora::protocol
