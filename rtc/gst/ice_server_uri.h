#pragma once
// W3C ICE server entries in webrtcbin's URI forms: "stun://host:port" and
// "turn(s)://user:pass@host:port?transport=udp" (user and password percent-encoded).

#include <optional>
#include <string>
#include <vector>

#include "rtc/types.h"

namespace lumora::rtc::gst {

struct IceServerUris {
    std::optional<std::string> stun;  // webrtcbin takes a single STUN server: the first one
    std::vector<std::string> turn;
};

// Throws RtcError for a URL that is neither stun:, turn: nor turns:, or a TURN entry
// without username and credential. Never puts the credential into the error text.
IceServerUris toIceServerUris(const std::vector<IceServerConfig>& servers);

}  // namespace lumora::rtc::gst
