/*
 * Decides for each captured frame whether it goes on, by comparing it with a packed copy of the
 * one before. process() first rejects frames whose layout cannot be read, then sizes the copy,
 * lets compareAndCopy() find and store changed rows, and last weighs two times: the last change
 * and the last frame let through. When no comparison is possible the frame passes, so a failure
 * costs bandwidth and not picture.
 */
#include "host/screen_processor.h"

#include <chrono>
#include <cstring>
#include <new>

namespace lumora::host {
namespace {

bool validFrame(const rtc::I420Frame& f) {
    // Chroma planes have half the size rounded up: a width of 5 needs 3 chroma bytes a row.
    const int chromaWidth = (f.width + 1) / 2;
    return f.width >= 1 && f.width <= ScreenProcessor::kMaxSide && f.height >= 1 &&
           f.height <= ScreenProcessor::kMaxSide && f.y != nullptr && f.u != nullptr &&
           f.v != nullptr && f.strideY >= f.width && f.strideU >= chromaWidth &&
           f.strideV >= chromaWidth;
}

// One plane against its packed copy; rows that differ (all of them with whole) are copied.
bool syncPlane(const std::uint8_t* source, int stride, int width, int height, std::uint8_t* copy,
               bool whole) {
    bool changed = false;
    const auto rowBytes = static_cast<std::size_t>(width);
    for (int row = 0; row < height; ++row) {
        // Source rows lie stride bytes apart and may end in padding; the copy's rows lie width
        // apart, so padding never counts as a change.
        const std::uint8_t* from = source + static_cast<std::ptrdiff_t>(row) * stride;
        std::uint8_t* to = copy + static_cast<std::ptrdiff_t>(row) * width;
        if (whole || std::memcmp(from, to, rowBytes) != 0) {
            std::memcpy(to, from, rowBytes);
            changed = true;
        }
    }
    return changed;
}

}  // namespace

ScreenProcessor::ScreenProcessor(std::function<std::int64_t()> now) : now_(std::move(now)) {}

std::int64_t ScreenProcessor::steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ScreenProcessor::process(const rtc::I420Frame& frame) {
    const std::int64_t now = now_();
    if (!validFrame(frame)) {
        // With the copy emptied, the next valid frame is stored whole and counts as a change.
        copy_.clear();
        copyWidth_ = copyHeight_ = 0;
        return true;
    }
    bool whole = false;
    if (copy_.empty() || frame.width != copyWidth_ || frame.height != copyHeight_) {
        const std::size_t lumaBytes = static_cast<std::size_t>(frame.width) * frame.height;
        const std::size_t chromaBytes =
            static_cast<std::size_t>((frame.width + 1) / 2) * ((frame.height + 1) / 2);
        try {
            // A 5x3 frame takes 15 luma bytes and twice 3 * 2 chroma bytes, 27 in all.
            copy_.assign(lumaBytes + 2 * chromaBytes, 0);
        } catch (const std::bad_alloc&) {
            copy_.clear();
            copyWidth_ = copyHeight_ = 0;
            return true;
        }
        copyWidth_ = frame.width;
        copyHeight_ = frame.height;
        whole = true;
    }
    // The comparison stands first because it also updates the copy; behind a true rotation test it
    // would be skipped.
    if (compareAndCopy(frame, whole) || frame.rotation != lastRotation_) {
        lastRotation_ = frame.rotation;
        lastChange_ = now;
    }
    // With the last change at 0 and a pass at 1000, a still frame at 1033 is dropped (33 ms since
    // the pass) and one at 2000 goes on.
    if (now - lastChange_ > kQuietMs && now - lastPass_ < kQuietMs) {
        return false;
    }
    lastPass_ = now;
    return true;
}

bool ScreenProcessor::compareAndCopy(const rtc::I420Frame& frame, bool whole) {
    const int chromaWidth = (frame.width + 1) / 2;
    const int chromaHeight = (frame.height + 1) / 2;
    std::uint8_t* y = copy_.data();
    std::uint8_t* u = y + static_cast<std::size_t>(frame.width) * frame.height;
    std::uint8_t* v = u + static_cast<std::size_t>(chromaWidth) * chromaHeight;
    // Every plane is compared, even after a change in the first: the copy must stay whole.
    const bool changedY = syncPlane(frame.y, frame.strideY, frame.width, frame.height, y, whole);
    const bool changedU = syncPlane(frame.u, frame.strideU, chromaWidth, chromaHeight, u, whole);
    const bool changedV = syncPlane(frame.v, frame.strideV, chromaWidth, chromaHeight, v, whole);
    return changedY || changedU || changedV;
}

}  // namespace lumora::host
