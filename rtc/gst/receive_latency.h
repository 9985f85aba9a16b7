#pragma once
// How long the receive jitter buffer waits for a missing packet. Short on a clean link, so a
// picture is never held for nothing. While packets are being lost it waits long enough for a
// lost packet to be noticed (when the next frame arrives, one frame interval later), asked
// for and resent (one retransmission round trip): without that, a frame whose last packet was
// lost is given up on before its retransmission can arrive and the decoder waits for a key
// frame. Two round trips, so a retransmission that is lost too can be asked for once more;
// until the first retransmission has come back, a round trip of a far peer is assumed. Back to
// short once no loss has been seen for a while. Waiting costs nothing while no packet is missing:
// packets in order go on at once.

#include <cstdint>

namespace lumora::rtc::gst {

struct ReceiveFigures {
    std::uint64_t lost = 0;         // packets given up on, since the start
    std::uint64_t rtxRequests = 0;  // retransmissions asked for, since the start
    unsigned rtxRoundTripMs = 0;    // average request-to-arrival time, 0 while unknown
    unsigned frameIntervalMs = 0;   // between the starts of recent frames, 0 while unknown
};

class ReceiveLatency {
public:
    static constexpr unsigned kMinMs = 40;
    static constexpr unsigned kMaxMs = 400;
    static constexpr unsigned kMarginMs = 20;  // jitter, decoding the packet after it
    static constexpr unsigned kDefaultFrameMs = 67;
    static constexpr unsigned kAssumedRoundTripMs = 100;
    static constexpr std::int64_t kHoldUs = 10'000'000;

    explicit ReceiveLatency(unsigned cleanMs) : cleanMs_(cleanMs), currentMs_(cleanMs) {}

    // nowUs a steady time; called about twice a second. Yields the latency to use now.
    unsigned update(const ReceiveFigures& figures, std::int64_t nowUs);
    unsigned current() const { return currentMs_; }

private:
    unsigned cleanMs_;
    unsigned currentMs_;
    ReceiveFigures last_{};
    bool seen_ = false;
    std::int64_t lastLossUs_ = 0;
    bool lossing_ = false;
    unsigned peakMs_ = 0;  // the most a measured round trip asked for during this loss
};

}  // namespace lumora::rtc::gst
