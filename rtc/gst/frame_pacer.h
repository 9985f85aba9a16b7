#pragma once
// When a screen capturer grabs: a change is grabbed as soon as it is seen while the frame
// budget allows (at most framesPerSecond grabs in any second, and grabs at about a frame
// period apart on average, so a fast painter is sampled evenly rather than in bursts).
// A change beyond the budget is not grabbed: the next change the budget allows shows it, and
// when none comes, the screen is grabbed once the budget allows, at the latest a frame
// period after the change. Pure: times come from the caller, in milliseconds.

#include <cstdint>
#include <deque>
#include <optional>

namespace lumora::rtc::gst {

class FramePacer {
public:
    explicit FramePacer(int framesPerSecond);

    // Something changed on the screen at `now`.
    void changed(std::int64_t now);
    // When the waiting change is to be grabbed; nothing while no change waits.
    std::optional<std::int64_t> grabAt() const { return grabAt_; }
    bool due(std::int64_t now) const { return grabAt_ && *grabAt_ <= now; }
    // The screen was grabbed at `now`: what waited is shown.
    void grabbed(std::int64_t now);

private:
    std::int64_t allowedFrom(std::int64_t now);

    int framesPerSecond_;
    std::int64_t periodMs_;
    std::int64_t toleranceMs_;
    std::int64_t nextBooked_ = 0;     // when the next grab's frame period starts
    std::deque<std::int64_t> grabs_;  // within the last second
    std::optional<std::int64_t> grabAt_;
};

}  // namespace lumora::rtc::gst
