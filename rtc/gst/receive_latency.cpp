#include "rtc/gst/receive_latency.h"

#include <algorithm>

namespace lumora::rtc::gst {

unsigned ReceiveLatency::update(const ReceiveFigures& figures, std::int64_t nowUs) {
    const bool loss =
        seen_ && (figures.lost > last_.lost || figures.rtxRequests > last_.rtxRequests);
    last_ = figures;
    seen_ = true;
    if (cleanMs_ == 0)
        return currentMs_;  // no buffering asked for: frames go on as decoded
    if (loss) {
        lossing_ = true;
        lastLossUs_ = nowUs;
    } else if (lossing_ && nowUs - lastLossUs_ >= kHoldUs) {
        lossing_ = false;
        peakMs_ = 0;
        currentMs_ = cleanMs_;
    }
    if (lossing_) {
        const unsigned frame = figures.frameIntervalMs ? figures.frameIntervalMs : kDefaultFrameMs;
        const bool measured = figures.rtxRoundTripMs > 0;
        const unsigned rtt = measured ? figures.rtxRoundTripMs : kAssumedRoundTripMs;
        const unsigned wanted = std::clamp(frame + 2 * rtt + kMarginMs, kMinMs, kMaxMs);
        if (!measured) {
            currentMs_ = std::max(wanted, cleanMs_);
        } else {
            // Only up while the loss lasts: a round trip that dips would give up on packets
            // already asked for.
            peakMs_ = std::max(peakMs_, wanted);
            currentMs_ = std::max(peakMs_, cleanMs_);
        }
    }
    return currentMs_;
}

}  // namespace lumora::rtc::gst
