// labels: quality
// Offer reordering: the chosen codec's payload types first, VP8 right behind, the rest in
// their order; separators, sections and spelling kept as they came.
#include <gtest/gtest.h>

#include "app/device/codec_sdp.h"

namespace lumora::device {
namespace {

using settings::VideoCodec;

std::string join(const std::vector<std::string>& lines, const std::string& sep) {
    std::string out;
    for (const auto& l : lines) {
        out += l + sep;
    }
    return out;
}

// Video: 96 VP8, 98 VP9, 100 H264, the others RTX; audio and data sections around it.
std::vector<std::string> offer(const std::string& mediaLine, const std::string& h264 = "H264") {
    return {"v=0",
            "o=- 1 2 IN IP4 127.0.0.1",
            "s=-",
            "t=0 0",
            "m=audio 9 UDP/TLS/RTP/SAVPF 111",
            "a=rtpmap:111 opus/48000/2",
            mediaLine,
            "a=mid:1",
            "a=rtpmap:96 VP8/90000",
            "a=rtpmap:97 rtx/90000",
            "a=fmtp:97 apt=96",
            "a=rtpmap:98 VP9/90000",
            "a=rtpmap:99 rtx/90000",
            "a=rtpmap:100 " + h264 + "/90000",
            "a=fmtp:100 packetization-mode=1",
            "a=rtpmap:101 rtx/90000",
            "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
            "a=rtpmap:102 H264/90000"};
}

const std::string kVideo = "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100 101";

TEST(PreferVideo, ReordersTheVideoPayloadTypes) {
    struct Case {
        const char* name;
        VideoCodec codec;
        std::string mediaLine;
        std::string h264Spelling;
        std::string expected;  // the media line afterwards
    };
    const std::vector<Case> cases = {
        {"h264 first, vp8 behind", VideoCodec::h264, kVideo, "H264",
         "m=video 9 UDP/TLS/RTP/SAVPF 100 96 97 98 99 101"},
        {"vp8 stays", VideoCodec::vp8, kVideo, "H264", kVideo},
        {"vp9", VideoCodec::vp9, kVideo, "H264", "m=video 9 UDP/TLS/RTP/SAVPF 98 96 97 99 100 101"},
        {"no av1 in the offer: vp8 first", VideoCodec::av1,
         "m=video 9 UDP/TLS/RTP/SAVPF 98 99 96 97 100 101", "H264",
         "m=video 9 UDP/TLS/RTP/SAVPF 96 98 99 97 100 101"},
        {"lower-case encoding name", VideoCodec::h264, kVideo, "h264",
         "m=video 9 UDP/TLS/RTP/SAVPF 100 96 97 98 99 101"},
        {"auto changes nothing", VideoCodec::auto_, "m=video 9 UDP/TLS/RTP/SAVPF 98 96", "H264",
         "m=video 9 UDP/TLS/RTP/SAVPF 98 96"},
        {"one payload type is left alone", VideoCodec::h264, "m=video 9 UDP/TLS/RTP/SAVPF 100",
         "H264", "m=video 9 UDP/TLS/RTP/SAVPF 100"},
        // 102 (H264 of the data section) and 100 (not on the line) are not candidates.
        {"only listed types of this section", VideoCodec::h264,
         "m=video 9 UDP/TLS/RTP/SAVPF 98 99 101 102", "H264",
         "m=video 9 UDP/TLS/RTP/SAVPF 98 99 101 102"},
    };
    for (const auto& c : cases) {
        auto lines = offer(c.mediaLine, c.h264Spelling);
        auto expected = lines;
        expected[6] = c.expected;
        for (const std::string sep : {"\r\n", "\n"}) {
            EXPECT_EQ(preferVideo(join(lines, sep), c.codec), join(expected, sep))
                << c.name << (sep == "\n" ? " (\\n)" : "");
        }
    }
}

TEST(PreferVideo, WithoutAVideoSectionTheOfferIsUnchanged) {
    const std::string audioOnly =
        "v=0\r\nm=audio 9 RTP/SAVPF 111 0\r\na=rtpmap:111 opus/48000/2\r\n";
    EXPECT_EQ(preferVideo(audioOnly, VideoCodec::h264), audioOnly);
    EXPECT_EQ(preferVideo("", VideoCodec::vp9), "");
    // "m=video" must be followed by a blank; a near miss is not a video line.
    const std::string nearMiss = "m=videox 9 RTP 96 98\na=rtpmap:98 VP9/90000";
    EXPECT_EQ(preferVideo(nearMiss, VideoCodec::vp9), nearMiss);
}

}  // namespace
}  // namespace lumora::device
