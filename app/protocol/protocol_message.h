#pragma once
// The base of every broker message: one JSON object per frame, its kind in "type".

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumora::protocol {

using Json = nlohmann::ordered_json;

// Carried in the first message of every link.
inline constexpr int kProtocolVersion = 2;

// Messages are immutable once made; readers share them as shared_ptr<const ...>.
//
// Integer fields are held as int where the value is a small count (protocol, stars,
// maxSessions, width, height, sdpMLineIndex) and as std::int64_t for durations and rates
// (rttMs, bitrate*Kbps, sessionLimitSeconds, retryAfterSeconds). A JSON integer outside
// that range, like a number with a fraction, makes the message unreadable.
class ProtocolMessage {
public:
    virtual ~ProtocolMessage() = default;

    // The wire name of the kind, "device.code" etc.
    virtual std::string_view type() const = 0;
    // The fields as a JSON object, in wire order, absent values left out or null as the
    // kind writes them.
    virtual Json body() const = 0;
    // "type" first, then the fields of body().
    Json toJson() const;

    // The message for a decoded JSON value, or null when it is not a readable message
    // (not an object, no or unknown "type" (matched case-sensitively), a field missing or
    // of the wrong JSON type). Never throws.
    static std::shared_ptr<const ProtocolMessage> fromJson(const Json& value) noexcept;

    template <class T>
    const T* as() const {
        return dynamic_cast<const T*>(this);
    }
};

}  // namespace lumora::protocol
