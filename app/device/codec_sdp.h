#pragma once
// Expresses the device's codec choice in its SDP offer: the chosen codec's video payload
// types first, VP8's right behind them as the fallback every peer has.

#include <string>
#include <string_view>

#include "app/settings/video_codec.h"

namespace lumora::device {

// Reorders only the first "m=video " line's payload types; keeps the line separator
// ("\r\n", else "\n"). auto_, no video section, fewer than two payload types or no
// matching rtpmap: the SDP unchanged.
std::string preferVideo(std::string_view sdp, settings::VideoCodec codec);

}  // namespace lumora::device
