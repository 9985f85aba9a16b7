#pragma once
// An available-bitrate estimate from transport-wide congestion feedback, since webrtcbin
// has no congestion controller of its own: the loss-driven rule of Google's congestion
// control (back off under heavy loss, hold under some, grow slowly while clean).
//
// What arrived is no estimate by itself: a still screen sends little over a wide link.
// So the estimate starts high and only loss brings it down. After a back-off it holds for
// a while before it grows again: probing straight back up would overflow a narrow link
// every few seconds.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace lumora::rtc::gst {

class BandwidthEstimate {
public:
    static constexpr double kInitialBps = 4'000'000;
    static constexpr double kMinBps = 100'000;
    static constexpr double kMaxBps = 20'000'000;
    static constexpr std::int64_t kHoldAfterBackOffUs = 20'000'000;

    // twccStats: webrtcbin's "gst-twcc-stats" (windowed over the last feedback), nowUs a
    // steady time. Yields the estimate, or nothing while no feedback has arrived.
    std::optional<double> update(const nlohmann::json& twccStats, std::int64_t nowUs);

private:
    std::optional<double> estimate_;
    std::int64_t lastUs_ = 0;
    std::int64_t heldUntilUs_ = 0;
};

}  // namespace lumora::rtc::gst
