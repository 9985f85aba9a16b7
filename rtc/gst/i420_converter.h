#pragma once
// BGRx screen pixels into an I420 picture, rectangle by rectangle, the rows of a large area
// spread over a few threads. BT.601 studio range, as the encoders expect from a screen.

#include <cstdint>
#include <vector>

namespace lumora::rtc::gst {

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct I420Planes {
    std::uint8_t* y = nullptr;
    std::uint8_t* u = nullptr;
    std::uint8_t* v = nullptr;
    int strideY = 0;
    int strideU = 0;
    int strideV = 0;
};

// One pixel's BT.601 studio-range components.
inline std::uint8_t lumaOf(int r, int g, int b) {
    return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
inline std::uint8_t blueDifferenceOf(int r, int g, int b) {
    return static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
inline std::uint8_t redDifferenceOf(int r, int g, int b) {
    return static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

class I420Converter {
public:
    // threads: how many may share one conversion (at least 1).
    explicit I420Converter(int threads) : threads_(threads < 1 ? 1 : threads) {}

    // Converts the rectangles of the width x height BGRx picture (rows of `stride` bytes) into
    // `out`. Each rectangle is first widened to whole 2x2 blocks and clipped to the picture, so
    // a chroma sample never mixes converted and stale pixels.
    void convert(const std::uint8_t* bgrx, int stride, int width, int height,
                 const std::vector<PixelRect>& rects, const I420Planes& out) const;

    // The rectangle widened to even edges and clipped to the picture (may come out empty).
    static PixelRect aligned(PixelRect r, int width, int height);

private:
    int threads_;
};

}  // namespace lumora::rtc::gst
