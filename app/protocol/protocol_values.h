#pragma once
// Small value types carried inside broker messages: ICE servers, signalling payloads,
// device list entries and the device platform.
//
// Each fromJson reads a decoded JSON value and gives nothing when it is not readable; none
// of them throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/protocol/protocol_message.h"
#include "core/clock.h"

namespace lumora::protocol {

// One STUN or TURN server for the peer connection. toJson() is also the shape the WebRTC
// engine's configuration takes.
struct IceServer {
    std::vector<std::string> urls;
    std::optional<std::string> username;
    std::optional<std::string> credential;

    static std::optional<IceServer> fromJson(const Json& value) noexcept;
    // "username" and "credential" only when present.
    Json toJson() const;
    bool operator==(const IceServer&) const = default;
};

// An SDP offer or answer; kind is kept as read ("offer" or "answer").
struct SdpPayload {
    std::string kind;
    std::string sdp;

    Json toJson() const;
    bool operator==(const SdpPayload&) const = default;
};

// One ICE candidate.
struct IcePayload {
    static constexpr std::string_view kKind = "ice";

    std::string candidate;
    std::optional<std::string> sdpMid;
    std::optional<int> sdpMLineIndex;

    // Always all four keys, null for an absent mid or line index.
    Json toJson() const;
    bool operator==(const IcePayload&) const = default;
};

// The content of a "signal" message: one of the two payloads, chosen on the wire by "kind".
class SignalPayload {
public:
    using Value = std::variant<SdpPayload, IcePayload>;

    SignalPayload(SdpPayload sdp) : value_(std::move(sdp)) {}
    SignalPayload(IcePayload ice) : value_(std::move(ice)) {}

    // Nothing when unreadable; error (if given) then says why, for instance
    // "unknown signal kind pranswer".
    static std::optional<SignalPayload> fromJson(const Json& value,
                                                 std::string* error = nullptr) noexcept;
    Json toJson() const;

    std::string_view kind() const;
    const SdpPayload* sdp() const { return std::get_if<SdpPayload>(&value_); }
    const IcePayload* ice() const { return std::get_if<IcePayload>(&value_); }
    const Value& value() const { return value_; }
    bool operator==(const SignalPayload&) const = default;

private:
    Value value_;
};

// The platform a device runs on; written as the member's name. Converts to Value, so it
// works in switch statements and compares with DevicePlatform::windows directly.
class DevicePlatform {
public:
    enum Value { windows, android };

    constexpr DevicePlatform(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // The member whose name equals text exactly, or nothing.
    static std::optional<DevicePlatform> parse(std::string_view text);
    std::string_view name() const;

private:
    Value value_;
};

// One line of the support console's device list.
struct DeviceEntry {
    std::string deviceId;
    std::string name;
    // Nothing also when the broker named a platform this build does not know.
    std::optional<DevicePlatform> platform;
    bool online = false;
    std::optional<core::WallTime> lastSessionAt;
    // The device's own "os" (see DeviceRegister); nothing when it did not say.
    std::optional<std::string> os = std::nullopt;

    static std::optional<DeviceEntry> fromJson(const Json& value) noexcept;
    // All five common keys, null for no platform or no last session; then "os" if known.
    Json toJson() const;
    bool operator==(const DeviceEntry&) const = default;
};

}  // namespace lumora::protocol
