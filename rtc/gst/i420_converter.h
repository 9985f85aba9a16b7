#pragma once
// BGRx screen pixels into an I420 picture, rectangle by rectangle, the rows of a large area
// spread over a few threads.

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

// The RGB to YUV matrix in studio range, 8-bit fixed point. Receivers that are told nothing
// take BT.709 for HD sizes and BT.601 below (GStreamer's default colorimetry by size).
struct YuvMatrix {
    int yr, yg, yb, ur, ug, ub, vr, vg, vb;
    static const YuvMatrix bt601;
    static const YuvMatrix bt709;
    std::uint8_t luma(int r, int g, int b) const {
        return static_cast<std::uint8_t>(((yr * r + yg * g + yb * b + 128) >> 8) + 16);
    }
    std::uint8_t blueDifference(int r, int g, int b) const {
        return static_cast<std::uint8_t>(((ur * r + ug * g + ub * b + 128) >> 8) + 128);
    }
    std::uint8_t redDifference(int r, int g, int b) const {
        return static_cast<std::uint8_t>(((vr * r + vg * g + vb * b + 128) >> 8) + 128);
    }
};

class I420Converter {
public:
    // threads: how many may share one conversion (at least 1).
    I420Converter(int threads, const YuvMatrix& matrix)
        : threads_(threads < 1 ? 1 : threads), matrix_(matrix) {}

    // Converts the rectangles of the width x height BGRx picture (rows of `stride` bytes) into
    // `out`; they may overlap. Each rectangle is first widened to whole 2x2 blocks and clipped
    // to the picture, so a chroma sample never mixes converted and stale pixels.
    void convert(const std::uint8_t* bgrx, int stride, int width, int height,
                 const std::vector<PixelRect>& rects, const I420Planes& out) const;

    // The rectangle widened to even edges and clipped to the picture (may come out empty).
    static PixelRect aligned(PixelRect r, int width, int height);

private:
    int threads_;
    YuvMatrix matrix_;
};

}  // namespace lumora::rtc::gst
