#pragma once
// Fits an RGBA frame into a recording's picture for encoders that take exactly that
// size: scaled keeping its aspect ratio (nearest neighbour), centred on black, written as
// BGRA with opaque alpha. Standard C++ only (the Windows recorder uses it).

#include <cstdint>

namespace lumora::host {

struct FitRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const FitRect&) const = default;
};

// Where a fw x fh frame lands in a W x H picture.
FitRect fitInto(int fw, int fh, int W, int H);

// rgba: fw x fh, rows top-down; bgra: W x H, rows top-down, fully overwritten.
void fitFrame(const std::uint8_t* rgba, int fw, int fh, std::uint8_t* bgra, int W, int H);

}  // namespace lumora::host
