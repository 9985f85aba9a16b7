#pragma once
// The video codecs this engine offers, in its own order of preference, with the elements
// that send and receive each. AV1 is absent on purpose: no RTP payloader exists here.

#include <string>
#include <vector>

namespace lumora::rtc::gst {

struct VideoCodecEntry {
    std::string encodingName;  // as in a=rtpmap ("VP8", "H264", ...)
    int payloadType;           // what our offer uses
    std::string fmtp;          // extra fields of the offered caps, GstCaps syntax ("" for none)
    std::string encoder;       // gst-launch fragment, configured for screen content and low latency
    std::string bitrateProperty;
    int bitrateUnit;  // bit/s per unit of bitrateProperty
    std::string payloader;
    std::string depayloader;
    std::string decoder;
    std::string mimeType;  // "video/VP8"
};

const std::vector<VideoCodecEntry>& videoCodecs();
// Case-insensitive lookup by encoding name; null when unknown.
const VideoCodecEntry* findVideoCodec(const std::string& encodingName);
// The offered caps of every codec, for a transceiver's codec-preferences.
std::string codecPreferenceCaps();

}  // namespace lumora::rtc::gst
