#pragma once
// Messages about a running session that both roles send or receive: signalling, the end,
// restart, limits, statistics, ratings and errors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/protocol/protocol_message.h"
#include "app/protocol/protocol_values.h"

namespace lumora::protocol {

// both ways, relayed by the broker: an SDP offer or answer, or an ICE candidate.
class SignalMessage final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "signal";

    SignalMessage(std::string sessionId, SignalPayload payload);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string sessionId;
    const SignalPayload payload;
};

// device or support console to broker: end a session.
class SessionEnd final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "session.end";

    SessionEnd(std::string sessionId, std::optional<std::string> reason);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string sessionId;
    const std::optional<std::string>
        reason;  // the application sends none, "declined" or "screen_unavailable"
};

// device to broker: about to restart on the specialist's request.
class SessionReboot final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "session.reboot";

    explicit SessionReboot(std::string sessionId);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string sessionId;
};

// device to broker: the announced restart did not start.
class SessionRebootCancel final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "session.reboot_cancel";

    explicit SessionRebootCancel(std::string sessionId);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string sessionId;
};

// The figures of a session.stats message, set by name; each one only when measured.
struct SessionStatsFields {
    std::string sessionId;
    std::optional<std::int64_t> rttMs = std::nullopt;
    std::optional<double> lossPct = std::nullopt;
    std::optional<std::int64_t> bitrateInKbps = std::nullopt;
    std::optional<std::int64_t> bitrateOutKbps = std::nullopt;
    std::optional<double> fps = std::nullopt;
    std::optional<int> width = std::nullopt;
    std::optional<int> height = std::nullopt;
    std::optional<std::string> path = std::nullopt;
};

// device or support console to broker: periodic quality figures.
class SessionStats final : public ProtocolMessage, public SessionStatsFields {
public:
    static constexpr std::string_view kType = "session.stats";

    explicit SessionStats(SessionStatsFields fields);

    std::string_view type() const override { return kType; }
    Json body() const override;
};

// device or support console to broker: the user's rating of a finished session.
class SessionRating final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "session.rating";

    SessionRating(std::string sessionId, int stars);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string sessionId;
    const int stars;  // 1 to 5 when sent; read as any int
};

// broker to both: the session is over; by says by whom or why ("time_limit", ...).
class SessionEnded final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "session.ended";

    SessionEnded(std::string sessionId, std::string by);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string sessionId;
    const std::string by;
};

// broker to both: the restart was accepted; the session stays open until resumeUntil.
class SessionRebooting final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "session.rebooting";

    SessionRebooting(std::string sessionId, core::WallTime resumeUntil);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string sessionId;
    const core::WallTime resumeUntil;
};

// broker to both: a new time limit and/or new ICE servers for a running session.
class SessionLimit final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "session.limit";

    SessionLimit(std::string sessionId, std::optional<core::WallTime> expiresAt,
                 std::optional<std::vector<IceServer>> iceServers);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string sessionId;
    // None: the session has no time limit any more.
    const std::optional<core::WallTime> expiresAt;
    // None: the servers stay as they are.
    const std::optional<std::vector<IceServer>> iceServers;
};

// broker to both: a rating was stored.
class SessionRatingSaved final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "session.rating_saved";

    explicit SessionRatingSaved(std::string sessionId);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string sessionId;
};

// broker to both: a request failed; code is lower snake case ("banned", ...).
class ErrorMessage final : public ProtocolMessage {
public:
    static constexpr std::string_view kType = "error";

    ErrorMessage(std::string code, std::string message);

    std::string_view type() const override { return kType; }
    Json body() const override;

    const std::string code;
    const std::string message;  // empty when the broker sent none
};

}  // namespace lumora::protocol
