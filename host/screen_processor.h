#pragma once
// The per-frame filter on the device's captured screen: while the picture changes, and
// for a second after the last change, every frame goes on; once it has been still for
// longer, one frame a second. Keeps a tight copy of the last frame's planes and compares
// row by row, copying only the rows that changed. Runs on the capture thread and touches
// nothing but its own fields.

#include <cstdint>
#include <functional>
#include <vector>

#include "rtc/frame_processor.h"

namespace lumora::host {

class ScreenProcessor final : public rtc::FrameProcessor {
public:
    static constexpr std::int64_t kQuietMs = 1000;
    static constexpr int kMaxSide = 8192;

    // now: a monotonic clock in milliseconds (the steady clock unless a test gives one).
    explicit ScreenProcessor(std::function<std::int64_t()> now = steadyMs);

    bool process(const rtc::I420Frame& frame) override;

    static std::int64_t steadyMs();

private:
    // True when any row differed from the copy; the copy then holds the frame.
    bool compareAndCopy(const rtc::I420Frame& frame, bool wholeFrame);

    std::function<std::int64_t()> now_;
    std::vector<std::uint8_t> copy_;  // Y, then U, then V, without padding
    int copyWidth_ = 0;
    int copyHeight_ = 0;
    int lastRotation_ = 0;
    std::int64_t lastChange_ = 0;
    std::int64_t lastPass_ = 0;
};

}  // namespace lumora::host
