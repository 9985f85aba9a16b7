#pragma once
// The video codecs the device can prefer for its screen stream, in preference order;
// the member name is what the settings store, the label what the settings screen shows.
// It lives with the settings because the stored choice and probe record are parsed here.

#include <array>
#include <string_view>

namespace lumora::settings {

// auto_ is the member "auto" (a C++ keyword): choose by probe.
enum class VideoCodec { auto_, av1, h265, vp9, h264, vp8 };

inline constexpr std::array<VideoCodec, 6> kVideoCodecs{VideoCodec::auto_, VideoCodec::av1,
                                                        VideoCodec::h265,  VideoCodec::vp9,
                                                        VideoCodec::h264,  VideoCodec::vp8};

// "auto", "av1", "h265", "vp9", "h264", "vp8".
std::string_view videoCodecName(VideoCodec codec);
// "Авто", "AV1", "H.265", "VP9", "H.264", "VP8".
std::string_view videoCodecLabel(VideoCodec codec);
// The member whose name equals text exactly; auto_ for anything else.
VideoCodec parseVideoCodec(std::string_view text);

}  // namespace lumora::settings
