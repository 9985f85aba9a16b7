#include "platform/input_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/input_sink.h"

namespace lumora::platform {
namespace {

constexpr int kMaxWheelNotches = 50;

}  // namespace

Keysym keysymForVirtualKey(std::uint16_t vk) {
    constexpr Keysym k0 = 0x30, ka = 0x61, kF1 = 0xffbe;
    if (vk >= '0' && vk <= '9') {
        return k0 + (vk - '0');
    }
    if (vk >= 'A' && vk <= 'Z') {
        return ka + (vk - 'A');
    }
    if (vk >= 112 && vk <= 123) {
        return kF1 + (vk - 112);
    }
    switch (vk) {
        case 8:
            return 0xff08;  // BackSpace
        case 9:
            return 0xff09;  // Tab
        case 13:
            return 0xff0d;  // Return
        case 16:
            return kKeysymShiftL;
        case 17:
            return kKeysymControlL;
        case 18:
            return 0xffe9;  // Alt_L
        case 27:
            return 0xff1b;  // Escape
        case 32:
            return 0x20;  // space
        case 33:
            return 0xff55;  // Prior
        case 34:
            return 0xff56;  // Next
        case 35:
            return 0xff57;  // End
        case 36:
            return 0xff50;  // Home
        case 37:
            return 0xff51;  // Left
        case 38:
            return 0xff52;  // Up
        case 39:
            return 0xff53;  // Right
        case 40:
            return 0xff54;  // Down
        case 45:
            return 0xff63;  // Insert
        case 46:
            return 0xffff;  // Delete
        case 91:
            return 0xffeb;  // Super_L
        default:
            return kNoKeysym;
    }
}

Keysym keysymForCodePoint(char32_t cp) {
    switch (cp) {
        case U'\t':
            return 0xff09;
        case U'\r':
            return 0xff0d;
        case U'\b':
            return 0xff08;
        default:
            break;
    }
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp > 0x10ffff) {
        return kNoKeysym;
    }
    // Latin-1 keysyms equal their code points; everything else has the Unicode form.
    return cp < 0x100 ? static_cast<Keysym>(cp) : static_cast<Keysym>(0x01000000 + cp);
}

int wheelNotches(std::int32_t mouseData) {
    int notches = static_cast<int>(std::lround(mouseData / double(InputRecord::kWheelDelta)));
    if (notches == 0 && mouseData != 0) {
        notches = mouseData > 0 ? 1 : -1;
    }
    return std::clamp(notches, -kMaxWheelNotches, kMaxWheelNotches);
}

int absolutePixel(std::int32_t absolute, int extent) {
    const std::int32_t a = std::clamp<std::int32_t>(absolute, 0, InputRecord::kAbsoluteMax);
    const double max = std::max(extent - 1, 0);
    return static_cast<int>(std::lround(a * max / InputRecord::kAbsoluteMax));
}

}  // namespace lumora::platform
