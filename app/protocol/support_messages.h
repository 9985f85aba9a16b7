#pragma once
// Messages of the support console's link: hello and account, asking for a session and
// the answers, and the device list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/protocol/protocol_message.h"
#include "app/protocol/protocol_values.h"

namespace lumora::protocol {

// Capability names the support console announces in "features", in this order.
inline const std::vector<std::string> kSupportFeatures = {"stats", "rating", "limit_update", "ban"};

// support console to broker, first message on every support link.
class SupportHello final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "support.hello";

    SupportHello(int protocol, std::string client, std::optional<std::string> token,
                 std::optional<std::string> installId, std::optional<std::string> installSecret,
                 std::vector<std::string> features);

    std::string_view type() const override { return kType; }
    // installId and installSecret are written together, only when both are present.
    Json body() const override;

    const int protocol;
    const std::string client;
    const std::optional<std::string> token;
    const std::optional<std::string> installId;
    const std::optional<std::string> installSecret;
    const std::vector<std::string> features;
};

// broker to support console: the hello was accepted; account and limits.
class SupportReady final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "support.ready";

    SupportReady(std::string accountId, int maxSessions, bool signedIn,
                 std::optional<std::int64_t> sessionLimitSeconds);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string accountId;
    const int maxSessions;
    const bool signedIn;
    const std::optional<std::int64_t> sessionLimitSeconds;
};

// support console to broker: a session with the device that shows code.
class SessionConnect final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "session.connect";

    SessionConnect(std::string requestId, std::string code);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string requestId;
    const std::string code;
};

// support console to broker: asks for the device list. Has no fields; instance() serves
// for every occurrence.
class DevicesList final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "devices.list";

    static const std::shared_ptr<const DevicesList>& instance();

    std::string_view type() const override { return kType; }
    Json body() const override { return Json::object(); }
};

// broker to support console: a requested session now exists.
class SessionStarted final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "session.started";

    SessionStarted(std::string requestId, std::string sessionId, std::string deviceId,
                   std::string deviceName, DevicePlatform platform,
                   std::vector<IceServer> iceServers, std::optional<core::WallTime> expiresAt,
                   std::optional<std::string> resumes,
                   std::optional<std::string> os = std::nullopt);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string requestId;
    const std::string sessionId;
    const std::string deviceId;
    const std::string deviceName;
    const DevicePlatform platform;
    const std::vector<IceServer> iceServers;
    const std::optional<core::WallTime> expiresAt;
    const std::optional<std::string> resumes;
    // The device's own "os" from its registration, after the common keys; see DeviceRegister.
    const std::optional<std::string> os;
};

// broker to support console: a session request was refused.
class SessionRejected final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "session.rejected";

    SessionRejected(std::string requestId, std::string reason,
                    std::optional<std::int64_t> retryAfterSeconds);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string requestId;
    const std::string reason;
    const std::optional<std::int64_t> retryAfterSeconds;
};

// broker to support console: resuming the session after the restart failed.
class SessionResumeFailed final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "session.resume_failed";

    SessionResumeFailed(std::string sessionId, std::string reason);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string sessionId;
    const std::string reason;
};

// broker to support console: the device list.
class DevicesMessage final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "devices";

    explicit DevicesMessage(std::vector<DeviceEntry> devices);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::vector<DeviceEntry> devices;
};

}  // namespace lumora::protocol
