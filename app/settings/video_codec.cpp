/*
 * Turns a codec into its stored name or its on-screen label, and a stored name back into a codec.
 * Parsing goes through videoCodecName, so "h265" gives h265 while the label "H.265" falls back to
 * auto_.
 */
#include "app/settings/video_codec.h"

namespace lumora::settings {

std::string_view videoCodecName(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::auto_:
            return "auto";
        case VideoCodec::av1:
            return "av1";
        case VideoCodec::h265:
            return "h265";
        case VideoCodec::vp9:
            return "vp9";
        case VideoCodec::h264:
            return "h264";
        case VideoCodec::vp8:
            return "vp8";
    }
    return "auto";
}

std::string_view videoCodecLabel(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::auto_:
            return "Авто";
        case VideoCodec::av1:
            return "AV1";
        case VideoCodec::h265:
            return "H.265";
        case VideoCodec::vp9:
            return "VP9";
        case VideoCodec::h264:
            return "H.264";
        case VideoCodec::vp8:
            return "VP8";
    }
    return "Авто";
}

VideoCodec parseVideoCodec(std::string_view text) {
    // The search covers kVideoCodecs, so a new enumerator needs an entry there besides its cases
    // in both switches.
    for (VideoCodec codec : kVideoCodecs) {
        if (videoCodecName(codec) == text) {
            return codec;
        }
    }
    return VideoCodec::auto_;
}

}  // namespace lumora::settings
