#include "rtc/gst/frame_pacer.h"

#include <algorithm>

namespace lumora::rtc::gst {

namespace {
constexpr std::int64_t kSecondMs = 1000;
}

FramePacer::FramePacer(int framesPerSecond)
    : framesPerSecond_(std::max(1, framesPerSecond)),
      periodMs_(kSecondMs / framesPerSecond_),
      toleranceMs_(periodMs_ / 4) {}

std::int64_t FramePacer::allowedFrom(std::int64_t now) {
    while (!grabs_.empty() && grabs_.front() <= now - kSecondMs) grabs_.pop_front();
    std::int64_t from = now;
    if (std::ssize(grabs_) >= framesPerSecond_)
        from = grabs_.front() + kSecondMs;
    // Each grab books a frame period; a grab may come up to a quarter period before its
    // booked time, so a painter's jitter does not cost it its frame.
    return std::max(from, nextBooked_ - toleranceMs_);
}

void FramePacer::changed(std::int64_t now) {
    const std::int64_t from = allowedFrom(now);
    if (from <= now) {
        grabAt_ = now;
    } else if (!grabAt_) {
        // Not sooner than a frame period: a painter a little faster than the budget then
        // shows on its next change instead of having every later grab pushed behind it.
        grabAt_ = std::max(from, now + periodMs_);
    }
}

void FramePacer::grabbed(std::int64_t now) {
    allowedFrom(now);
    grabs_.push_back(now);
    nextBooked_ = std::max(nextBooked_, now) + periodMs_;
    grabAt_.reset();
}

}  // namespace lumora::rtc::gst
