// BGRx to I420 of the screen capture: the colours, only the asked rectangles, whole chroma
// blocks, and the same picture however many threads share the rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rtc/gst/i420_converter.h"

namespace lumora::rtc::gst {
namespace {

// A tightly packed I420 picture with a marker value everywhere to see what was written.
struct Picture {
    int width, height;
    std::vector<std::uint8_t> y, u, v;
    Picture(int w, int h, std::uint8_t fill = 7)
        : width(w),
          height(h),
          y(static_cast<std::size_t>(w) * h, fill),
          u(static_cast<std::size_t>(w / 2) * (h / 2), fill),
          v(static_cast<std::size_t>(w / 2) * (h / 2), fill) {}
    I420Planes planes() { return {y.data(), u.data(), v.data(), width, width / 2, width / 2}; }
    std::uint8_t lumaAt(int x, int yy) const { return y[yy * width + x]; }
    std::uint8_t blueAt(int x, int yy) const { return u[(yy / 2) * (width / 2) + x / 2]; }
    std::uint8_t redAt(int x, int yy) const { return v[(yy / 2) * (width / 2) + x / 2]; }
};

std::vector<std::uint8_t> solid(int w, int h, int r, int g, int b, int stride) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * h, 0);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[row * stride + x * 4];
            p[0] = std::uint8_t(b), p[1] = std::uint8_t(g), p[2] = std::uint8_t(r), p[3] = 0xff;
        }
    return px;
}

TEST(I420Converter, ColoursComeOutInStudioRangeOfEitherMatrix) {
    struct Case {
        const YuvMatrix* matrix;
        int r, g, b;
        int y, u, v;
    };
    const YuvMatrix* bt601 = &YuvMatrix::bt601;
    const YuvMatrix* bt709 = &YuvMatrix::bt709;
    const Case cases[] = {
        {bt601, 0, 0, 0, 16, 128, 128},   {bt601, 255, 255, 255, 235, 128, 128},
        {bt601, 255, 0, 0, 82, 90, 240},  {bt601, 0, 255, 0, 145, 54, 34},
        {bt601, 0, 0, 255, 41, 240, 110}, {bt709, 255, 255, 255, 235, 128, 128},
        {bt709, 255, 0, 0, 63, 102, 240}, {bt709, 0, 255, 0, 173, 42, 26},
        {bt709, 0, 0, 255, 32, 240, 118},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.matrix == bt601 ? "601 " : "709 ") << c.r << "," << c.g << "," << c.b);
        const int stride = 8 * 4 + 16;  // rows longer than the picture, as X pads them
        const auto px = solid(8, 4, c.r, c.g, c.b, stride);
        Picture out(8, 4);
        I420Converter(1, *c.matrix).convert(px.data(), stride, 8, 4, {{0, 0, 8, 4}}, out.planes());
        EXPECT_NEAR(out.lumaAt(5, 3), c.y, 1);
        EXPECT_NEAR(out.blueAt(5, 3), c.u, 1);
        EXPECT_NEAR(out.redAt(5, 3), c.v, 1);
    }
}

TEST(I420Converter, WritesOnlyTheRectanglesWidenedToWholeChromaBlocks) {
    const auto px = solid(16, 16, 255, 255, 255, 64);
    Picture out(16, 16);
    // One pixel at (5, 7) and a rectangle that runs off the picture's edge.
    I420Converter(2, YuvMatrix::bt601)
        .convert(px.data(), 64, 16, 16, {{5, 7, 1, 1}, {13, 0, 10, 3}}, out.planes());
    for (int yy = 0; yy < 16; ++yy)
        for (int x = 0; x < 16; ++x) {
            const bool first = x >= 4 && x <= 5 && yy >= 6 && yy <= 7;
            const bool second = x >= 12 && yy <= 3;
            SCOPED_TRACE(testing::Message() << x << "," << yy);
            EXPECT_EQ(out.lumaAt(x, yy), first || second ? 235 : 7);
            EXPECT_EQ(out.blueAt(x, yy), first || second ? 128 : 7);
        }
    EXPECT_EQ(I420Converter::aligned({30, 30, 4, 4}, 16, 16).width, 0);
}

TEST(I420Converter, ThreadsShareTheRowsWithoutChangingThePicture) {
    const int w = 1280, h = 720, stride = w * 4;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * h);
    std::mt19937 random(3);
    for (auto& b : px) b = static_cast<std::uint8_t>(random());
    // Each large enough to be shared. Overlapping rectangles are where two threads could
    // write the same rows; damage bunched at the bottom moves where the shares part.
    const std::vector<std::vector<PixelRect>> cases = {
        {{0, 0, w, 400}, {101, 301, 777, 419}, {0, 700, 9, 20}},
        {{0, 0, w, h}, {200, 100, 400, 300}, {200, 100, 400, 300}, {0, 0, w, 1}},
        {{3, 3, 1, 1},
         {0, 360, 640, 360},
         {640, 360, 640, 360},
         {0, 540, w, 180},
         {0, 540, w, 180}},
    };
    for (const auto& rects : cases) {
        Picture one(w, h);
        I420Converter(1, YuvMatrix::bt709).convert(px.data(), stride, w, h, rects, one.planes());
        for (const int threads : {2, 4}) {
            SCOPED_TRACE(testing::Message()
                         << rects.size() << " rectangles, " << threads << " threads");
            Picture shared(w, h);
            I420Converter(threads, YuvMatrix::bt709)
                .convert(px.data(), stride, w, h, rects, shared.planes());
            EXPECT_EQ(one.y, shared.y);
            EXPECT_EQ(one.u, shared.u);
            EXPECT_EQ(one.v, shared.v);
        }
    }
}

}  // namespace
}  // namespace lumora::rtc::gst
