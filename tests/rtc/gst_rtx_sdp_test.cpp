// Our offers pair every video codec with a retransmission payload type.
#include <gtest/gtest.h>

#include "rtc/gst/rtx_sdp.h"

namespace lumora::rtc::gst {
namespace {

// Every line gets its CRLF, the last one too, so a test can append further attribute lines
// directly to the result.
std::string join(std::initializer_list<const char*> lines) {
    std::string sdp;
    for (const char* l : lines) sdp += std::string(l) + "\r\n";
    return sdp;
}

TEST(RtxSdp, EachVideoCodecGetsAFreePayloadTypeAndTheRestStays) {
    const std::string offer = join({
        "v=0",
        "m=audio 9 UDP/TLS/RTP/SAVPF 98",
        "a=rtpmap:98 OPUS/48000/2",
        "m=video 9 UDP/TLS/RTP/SAVPF 96 100 101 97",
        "a=rtpmap:96 VP8/90000",
        "a=rtpmap:100 H264/90000",
        "a=fmtp:100 packetization-mode=1",
        "a=rtpmap:101 ulpfec/90000",
        "a=rtpmap:97 rtx/90000",
        "a=fmtp:97 apt=96",
        "a=mid:video0",
    });
    // 96 and 97 are taken here, 98 by the bundled audio: H.264 gets 99; VP8 keeps its own and
    // the repair payload gets none.
    std::string expected = offer;
    // The CRLF in the needle ties the match to the end of the video line's payload list, where the
    // new number is expected. The audio line ends in "SAVPF 98" and stays as it is.
    const std::string line = "SAVPF 96 100 101 97\r\n";
    expected.replace(expected.find(line), line.size(), "SAVPF 96 100 101 97 99\r\n");
    // Video is the last section, so attributes added to its end are also the end of the whole
    // text.
    expected += "a=rtpmap:99 rtx/90000\r\na=fmtp:99 apt=100\r\n";
    EXPECT_EQ(offerWithRtx(offer), expected);
}

TEST(RtxSdp, WithoutAFreeDynamicPayloadTypeTheOfferIsUnchanged) {
    std::string offer = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF";
    std::string maps;
    // Takes all 32 dynamic numbers, 96 to 127, each as a video codec that would want a partner.
    for (int pt = 96; pt <= 127; ++pt) {
        offer += " " + std::to_string(pt);
        maps += "a=rtpmap:" + std::to_string(pt) + " VP8/90000\r\n";
    }
    offer += "\r\n" + maps;
    EXPECT_EQ(offerWithRtx(offer), offer);
}

TEST(RtxSdp, NumbersTooLongForAPayloadTypeAreNoPayloadType) {
    // Twenty digits overflow even 64 bits, where std::stoi and its kin throw std::out_of_range.
    const std::string offer = join({
        "v=0",
        "m=video 9 UDP/TLS/RTP/SAVPF 96",
        "a=rtpmap:96 VP8/90000",
        "a=rtpmap:99999999999999999999 H264/90000",
        "a=fmtp:96 apt=99999999999999999999",
    });
    const std::string out = offerWithRtx(offer);
    // The unreadable apt does not make 96 a repair payload, so VP8 still gets the first free
    // number, 97.
    EXPECT_NE(out.find("a=fmtp:97 apt=96\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("apt=99999999999999999999\r\na=rtpmap:98"), std::string::npos) << out;
}

}  // namespace
}  // namespace lumora::rtc::gst
