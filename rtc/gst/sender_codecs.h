#pragma once
// The video codecs a sender can offer, and a sender limited to some of them: its
// transceiver then negotiates nothing else.

#include <string>
#include <vector>

#include "rtc/gst/gst_rtp_sender.h"
#include "rtc/gst/video_codec_table.h"

namespace lumora::rtc::gst {

// Every codec of this engine whose MIME type is exactly mimeType ("video/VP8").
std::vector<const VideoCodecEntry*> senderCodecs(const std::string& mimeType);

// Main thread, before the offer: the sender's transceiver offers only these codecs. False
// when the sender has no transceiver or none of the codecs.
bool offerOnly(GstRtpSender& sender, const std::vector<const VideoCodecEntry*>& codecs);

}  // namespace lumora::rtc::gst
