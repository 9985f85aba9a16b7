#pragma once
// Plain values of the WebRTC engine interface, shaped after the W3C API.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora::rtc {

// Thrown by engine operations that fail (a rejected description, a closed connection...).
class RtcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The desktop does not let this program capture its screen (a Wayland desktop without an
// interface that hands the screen over, or one that refused it).
class ScreenUnavailable : public RtcError {
public:
    using RtcError::RtcError;
};

struct IceServerConfig {
    std::vector<std::string> urls;  // "stun:host:port", "turn:host:port?transport=udp", "turns:..."
    std::optional<std::string> username;
    std::optional<std::string> credential;
    bool operator==(const IceServerConfig&) const = default;
};

struct RtcConfiguration {
    std::vector<IceServerConfig> iceServers;
    std::string sdpSemantics = "unified-plan";
    std::string iceTransportPolicy = "all";  // "all" or "relay"
};

struct SessionDescription {
    std::string type;  // "offer" or "answer"
    std::string sdp;
};

struct IceCandidate {
    std::string candidate;  // "candidate:..." (may be empty: end of candidates)
    std::optional<std::string> sdpMid;
    std::optional<int> sdpMLineIndex;
};

enum class PeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
// "new", "connecting", "connected", "disconnected", "failed", "closed".
const char* toString(PeerConnectionState state);

enum class DataChannelState { Connecting, Open, Closing, Closed };

struct DataChannelInit {
    bool ordered = true;
    std::optional<int> maxRetransmits;
    std::optional<int> maxPacketLifeTime;  // milliseconds
    bool negotiated = false;
    std::optional<int> id;
    std::string protocol;
};

struct RtpEncodingParameters {
    bool active = true;
    std::optional<int> maxBitrate;  // bit/s
    std::optional<double> maxFramerate;
    std::optional<double> scaleResolutionDownBy;
    bool operator==(const RtpEncodingParameters&) const = default;
};

struct RtpParameters {
    std::string degradationPreference =
        "balanced";  // "maintain-framerate", "maintain-resolution", ...
    std::vector<RtpEncodingParameters> encodings;
    bool operator==(const RtpParameters&) const = default;
};

// One entry of a statistics report, W3C names ("outbound-rtp", "candidate-pair", ...);
// values keyed by W3C field names (bytesSent, currentRoundTripTime, ...). A figure the
// engine does not have is absent.
struct StatsReport {
    std::string id;
    std::string type;
    std::int64_t timestampUs = 0;
    nlohmann::json values = nlohmann::json::object();
};

struct DesktopSource {
    std::string id;
    std::string name;
    std::string kind = "screen";  // "screen" or "window"
};

// Display-media request, as the W3C-like constraints map:
// {"video": {"deviceId": {"exact": id}, "mandatory": {"frameRate": 15.0}}, "audio": false}.
using MediaConstraints = nlohmann::json;

}  // namespace lumora::rtc
