#pragma once
// An available-bitrate estimate from transport-wide congestion feedback, since webrtcbin
// has no congestion controller of its own: the loss-driven rule of Google's congestion
// control (back off under heavy loss, hold under some, grow slowly while clean), with a
// full link standing in for its delay-based overuse signal.
//
// What arrives is no estimate by itself while the link has room: a still screen sends
// little over a wide link. So the estimate starts high and only loss or a full link bring
// it down. A full link (arrivals spread out by its queue) carries what still arrives, and
// the estimate falls to that; heavy random loss only scales it down. Growth stops half
// above what arrives, as Google's congestion control bounds it by what was acknowledged: a
// sender filling its share of the estimate still grows it at the full pace, while one its own
// ceiling holds down (a low screen profile) cannot step up into an untested rate far beyond
// the link; should that still overflow, the full link brings the estimate back. After a back-off it
// holds for a while before it grows again: probing straight back up would overflow a narrow link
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
    static constexpr double kGrowthOverReceived = 1.5;

    // twccStats: webrtcbin's "gst-twcc-stats" (windowed over the last feedback: loss,
    // bitrate-recv, avg-delta-of-delta in ns), nowUs a steady time. Yields the estimate, or nothing
    // while no feedback has arrived.
    std::optional<double> update(const nlohmann::json& twccStats, std::int64_t nowUs);

private:
    std::optional<double> estimate_;
    std::int64_t lastUs_ = 0;
    std::int64_t heldUntilUs_ = 0;
};

}  // namespace lumora::rtc::gst
