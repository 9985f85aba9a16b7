#pragma once
// Retransmission payloads in our offers: webrtcbin 1.22 pairs an RTX payload type only with
// the first codec of a section, so a session that settles on any other codec (H.264 after
// VP8) has no way to resend a lost packet.

#include <string>

namespace lumora::rtc::gst {

// The offer with an "rtx/90000" payload type (apt=<codec>) added to each video section for
// every codec that lacks one, taken from the dynamic range 96-127 where still free.
std::string offerWithRtx(const std::string& offer);

}  // namespace lumora::rtc::gst
