// The frame fit the Windows recorder encodes from (the GStreamer one scales in its pipeline).
#include <gtest/gtest.h>

#include <vector>

#include "host/frame_fit.h"

using lumora::host::fitFrame;
using lumora::host::fitInto;
using lumora::host::FitRect;

TEST(FrameFit, KeepsTheAspectRatioAndCentres) {
    struct Case {
        int fw, fh, W, H;
        FitRect want;
    } cases[] = {
        {1920, 1080, 1280, 720, {0, 0, 1280, 720}},
        {1000, 1000, 1280, 720, {280, 0, 720, 720}},
        {1280, 200, 640, 480, {0, 190, 640, 100}},
        {1, 5000, 640, 480, {319, 0, 1, 480}},  // never narrower than a pixel
        {640, 480, 640, 480, {0, 0, 640, 480}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fitInto(c.fw, c.fh, c.W, c.H), c.want) << c.fw << "x" << c.fh;
    }
}

TEST(FrameFit, WritesOpaqueBgraOnBlackBars) {
    // A 2 x 2 frame: red, green / blue, white; into 8 x 4 it becomes 4 x 4 at left 2.
    const std::vector<std::uint8_t> rgba = {255, 0, 0,   9, 0,   255, 0,   9,
                                            0,   0, 255, 9, 255, 255, 255, 9};
    std::vector<std::uint8_t> bgra(std::size_t{8} * 4 * 4, 77);
    fitFrame(rgba.data(), 2, 2, bgra.data(), 8, 4);
    auto at = [&](int x, int y) {
        const std::uint8_t* p = &bgra[static_cast<std::size_t>(y * 8 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(0, 0), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(at(7, 3), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(at(2, 0), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(at(5, 1), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(at(3, 2), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(at(4, 3), (std::vector<int>{255, 255, 255, 255}));
}
