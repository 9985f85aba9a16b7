#pragma once
// The native hook on a local video track: a processor that sees every captured frame
// before it is encoded, and may drop it. Runs on the engine's capture thread.

#include <cstdint>
#include <memory>

#include "rtc/media_stream.h"

namespace lumora::rtc {

struct I420Frame {
    int width = 0;
    int height = 0;
    int rotation = 0;  // degrees: 0, 90, 180, 270
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    int strideY = 0;
    int strideU = 0;
    int strideV = 0;
    std::int64_t timestampUs = 0;
};

class FrameProcessor {
public:
    virtual ~FrameProcessor() = default;
    // False drops the frame. Called on the capture thread only; touch only own state.
    virtual bool process(const I420Frame& frame) = 0;
};

}  // namespace lumora::rtc
