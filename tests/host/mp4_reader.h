#pragma once
// Reads a recording back with GStreamer's own demuxer and decoder, as a player would:
// how many frames it holds, where the last one sits, and the first frame's pixels.

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::hosttest {

struct DecodedFile {
    bool opened = false;  // demuxed and decoded without an error
    int frames = 0;
    int width = 0;
    int height = 0;
    std::int64_t lastPtsMs = -1;
    std::vector<std::uint8_t> firstRgba;  // width * height * 4

    // Red, green, blue of the first frame at (x, y).
    std::uint32_t rgbAt(int x, int y) const;
};

DecodedFile decodeMp4(const std::string& path);

// Nearly black: every channel at most 40.
bool isDark(std::uint32_t rgb);

}  // namespace lumora::hosttest
