// A remote peer's session description through every edit we make to descriptions: the
// retransmission pairing of an offer, the congestion-control extension put back into an
// answer, and the video codec preference. The input is an offer, optionally followed by a
// NUL byte and the answer to it; none of the edits may crash or throw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/device/codec_sdp.h"
#include "rtc/gst/rtx_sdp.h"
#include "rtc/gst/twcc_sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\0');
    const std::string offer(input.substr(0, cut));
    const std::string answer(cut == std::string_view::npos ? input : input.substr(cut + 1));
    (void)lumora::rtc::gst::offerWithRtx(offer);
    (void)lumora::rtc::gst::answerWithTwcc(offer, answer);
    for (const auto codec : lumora::settings::kVideoCodecs) {
        (void)lumora::device::preferVideo(offer, codec);
    }
    return 0;
}
