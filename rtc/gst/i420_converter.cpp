#include "rtc/gst/i420_converter.h"

#include <algorithm>
#include <thread>

namespace lumora::rtc::gst {

const YuvMatrix YuvMatrix::bt601{66, 129, 25, -38, -74, 112, 112, -94, -18};
const YuvMatrix YuvMatrix::bt709{47, 157, 16, -26, -87, 112, 112, -102, -10};

namespace {

// Below this many pixels a conversion is cheaper than waking another thread.
constexpr long kPixelsPerThread = 256L * 1024;

// Rows [rowBegin, rowEnd) of the rectangle; both even, so they hold whole chroma rows.
void convertRows(const YuvMatrix& m, const std::uint8_t* bgrx, int stride, const PixelRect& r,
                 int rowBegin, int rowEnd, const I420Planes& out) {
    for (int y = rowBegin; y < rowEnd; y += 2) {
        const std::uint8_t* top = bgrx + static_cast<long>(y) * stride + static_cast<long>(r.x) * 4;
        const std::uint8_t* bottom = top + stride;
        std::uint8_t* y0 = out.y + static_cast<long>(y) * out.strideY + r.x;
        std::uint8_t* y1 = y0 + out.strideY;
        std::uint8_t* u = out.u + static_cast<long>(y / 2) * out.strideU + r.x / 2;
        std::uint8_t* v = out.v + static_cast<long>(y / 2) * out.strideV + r.x / 2;
        for (int x = 0; x < r.width; x += 2) {
            const std::uint8_t* a = top + static_cast<long>(x) * 4;
            const std::uint8_t* b = bottom + static_cast<long>(x) * 4;
            y0[x] = m.luma(a[2], a[1], a[0]);
            y0[x + 1] = m.luma(a[6], a[5], a[4]);
            y1[x] = m.luma(b[2], b[1], b[0]);
            y1[x + 1] = m.luma(b[6], b[5], b[4]);
            const int red = a[2] + a[6] + b[2] + b[6];
            const int green = a[1] + a[5] + b[1] + b[5];
            const int blue = a[0] + a[4] + b[0] + b[4];
            // Sums of four pixels: the averaging shift folds into the scaling shift.
            u[x / 2] = static_cast<std::uint8_t>(
                ((m.ur * red + m.ug * green + m.ub * blue + 512) >> 10) + 128);
            v[x / 2] = static_cast<std::uint8_t>(
                ((m.vr * red + m.vg * green + m.vb * blue + 512) >> 10) + 128);
        }
    }
}

// The first rows of at most `bands` bands of the picture's rows (even, ascending, the first
// 0) that each hold about the same share of the rectangles' `pixels`.
std::vector<int> bandStarts(const std::vector<PixelRect>& rects, int height, long bands,
                            long pixels) {
    // How much the converted width changes at each pair of rows.
    std::vector<long> widthStep(height / 2 + 1, 0);
    for (const auto& r : rects) {
        widthStep[r.y / 2] += r.width;
        widthStep[(r.y + r.height) / 2] -= r.width;
    }
    std::vector<int> starts{0};
    long rowWidth = 0, done = 0;
    for (int pair = 0; pair + 1 < height / 2 && static_cast<long>(starts.size()) < bands; ++pair) {
        rowWidth += widthStep[pair];
        done += 2 * rowWidth;
        if (done * bands >= pixels * static_cast<long>(starts.size()))
            starts.push_back(2 * (pair + 1));
    }
    return starts;
}

}  // namespace

PixelRect I420Converter::aligned(PixelRect r, int width, int height) {
    const int left = std::max(0, r.x & ~1);
    const int top = std::max(0, r.y & ~1);
    const int right = std::min(width & ~1, (r.x + r.width + 1) & ~1);
    const int bottom = std::min(height & ~1, (r.y + r.height + 1) & ~1);
    if (right <= left || bottom <= top)
        return {};
    return {left, top, right - left, bottom - top};
}

void I420Converter::convert(const std::uint8_t* bgrx, int stride, int width, int height,
                            const std::vector<PixelRect>& rects, const I420Planes& out) const {
    std::vector<PixelRect> work;
    long pixels = 0;
    for (const auto& r : rects) {
        const PixelRect a = aligned(r, width, height);
        if (a.width > 0) {
            work.push_back(a);
            pixels += static_cast<long>(a.width) * a.height;
        }
    }
    const auto starts =
        bandStarts(work, height, std::clamp<long>(pixels / kPixelsPerThread, 1, threads_), pixels);
    // Each thread owns a band of the picture's rows and converts what of every rectangle
    // lies in it: rectangles may overlap, and two threads must never write the same row.
    auto share = [&](std::size_t band) {
        const int lo = starts[band];
        const int hi = band + 1 < starts.size() ? starts[band + 1] : height;
        for (const auto& r : work) {
            const int begin = std::max(r.y, lo);
            const int end = std::min(r.y + r.height, hi);
            if (begin < end)
                convertRows(matrix_, bgrx, stride, r, begin, end, out);
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t band = 1; band < starts.size(); ++band) helpers.emplace_back(share, band);
    share(0);
    for (auto& t : helpers) t.join();
}

}  // namespace lumora::rtc::gst
