/*
 * Scales an RGBA frame into a BGRA picture of fixed size. fitInto computes the centred target
 * rectangle, and fitFrame fills that rectangle by picking one source pixel for each output pixel.
 */
#include "host/frame_fit.h"

#include <algorithm>
#include <cstring>

namespace lumora::host {

FitRect fitInto(int fw, int fh, int W, int H) {
    if (fw == W && fh == H) {
        return {0, 0, W, H};
    }
    // Cross-multiplying compares the aspect ratios without rounding. 640x480 into 1280x720 gives
    // 460800 < 614400, so the height stays 720, the width becomes 460800 / 480 = 960 and left is
    // 160.
    const std::int64_t narrower = std::int64_t{fw} * H, wider = std::int64_t{fh} * W;
    int width = narrower < wider ? static_cast<int>(narrower / fh) : W;
    int height = narrower < wider ? H : static_cast<int>(wider / fw);
    // A very thin frame would otherwise round down to zero pixels.
    width = std::clamp(width, 1, W);
    height = std::clamp(height, 1, H);
    return {(W - width) / 2, (H - height) / 2, width, height};
}

void fitFrame(const std::uint8_t* rgba, int fw, int fh, std::uint8_t* bgra, int W, int H) {
    const FitRect r = fitInto(fw, fh, W, H);
    if (r.width != W || r.height != H) {
        std::memset(bgra, 0, static_cast<std::size_t>(W) * H * 4);
    }
    for (int i = 0; i < r.height; ++i) {
        const std::uint8_t* row = rgba + std::int64_t{i} * fh / r.height * fw * 4;
        std::uint8_t* out = bgra + ((static_cast<std::size_t>(r.top) + i) * W + r.left) * 4;
        for (int j = 0; j < r.width; ++j) {
            const std::uint8_t* p = row + std::int64_t{j} * fw / r.width * 4;
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
            out[3] = 255;
            out += 4;
        }
    }
}

}  // namespace lumora::host
