#include "rtc/gst/bandwidth_estimate.h"

#include <algorithm>
#include <cmath>

namespace lumora::rtc::gst {

namespace {

std::optional<double> numberAt(const nlohmann::json& j, const char* key) {
    if (!j.is_object() || !j.contains(key) || !j[key].is_number())
        return std::nullopt;
    const double v = j[key].get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// Our payloaders' MTU: the size of nearly every media packet.
constexpr double kPacketBits = 1200 * 8;

// A queue at the narrowest hop lets packets go back to back at that hop's rate, however close
// they were sent: while it never empties they arrive at least a packet's time apart. Arrivals
// spread by half that on average say the link is full; random loss spreads nothing.
bool linkFull(const nlohmann::json& twccStats, std::optional<double> receivedBps) {
    const auto spreadNs = numberAt(twccStats, "avg-delta-of-delta");
    return spreadNs && receivedBps && *receivedBps > 0 &&
           *spreadNs > 0.5 * kPacketBits / *receivedBps * 1e9;
}

}  // namespace

std::optional<double> BandwidthEstimate::update(const nlohmann::json& twccStats,
                                                std::int64_t nowUs) {
    const auto lossPct = numberAt(twccStats, "packet-loss-pct");
    const auto receivedBps = numberAt(twccStats, "bitrate-recv");
    if (!lossPct) {
        return estimate_;
    }
    if (!estimate_) {
        estimate_ = kInitialBps;
        lastUs_ = nowUs;
        return estimate_;
    }
    // Both the device's screen policy and the statistics sampler ask; the rule is per second,
    // and no second of a hold counts towards growth.
    const double seconds =
        std::clamp(static_cast<double>(nowUs - std::max(lastUs_, heldUntilUs_)) / 1e6, 0.0, 2.0);
    lastUs_ = nowUs;
    const double loss = std::clamp(*lossPct / 100, 0.0, 1.0);
    double next = *estimate_;
    const bool full = linkFull(twccStats, receivedBps);
    if (full || loss > 0.10) {
        // A full link carries what still arrives, its drops included; the sender aims below
        // that, so the queue drains.
        next = full ? std::min(next, *receivedBps) : next * (1 - 0.5 * loss);
        heldUntilUs_ = nowUs + kHoldAfterBackOffUs;
    } else if (loss < 0.02 && nowUs >= heldUntilUs_) {
        const double grown = next * std::pow(1.05, seconds);
        next = receivedBps ? std::max(next, std::min(grown, kGrowthOverReceived * *receivedBps))
                           : grown;
    }
    estimate_ = std::clamp(next, kMinBps, kMaxBps);
    return estimate_;
}

}  // namespace lumora::rtc::gst
