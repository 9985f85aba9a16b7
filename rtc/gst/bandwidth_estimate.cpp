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

}  // namespace

std::optional<double> BandwidthEstimate::update(const nlohmann::json& twccStats,
                                                std::int64_t nowUs) {
    const auto lossPct = numberAt(twccStats, "packet-loss-pct");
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
    const double seconds = std::clamp((nowUs - std::max(lastUs_, heldUntilUs_)) / 1e6, 0.0, 2.0);
    lastUs_ = nowUs;
    const double loss = std::clamp(*lossPct / 100, 0.0, 1.0);
    double next = *estimate_;
    if (loss > 0.10) {
        next *= 1 - 0.5 * loss;
        heldUntilUs_ = nowUs + kHoldAfterBackOffUs;
    } else if (loss < 0.02 && nowUs >= heldUntilUs_) {
        next *= std::pow(1.05, seconds);
    }
    estimate_ = std::clamp(next, kMinBps, kMaxBps);
    return estimate_;
}

}  // namespace lumora::rtc::gst
