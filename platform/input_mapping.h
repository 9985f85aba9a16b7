#pragma once
// What the INPUT-style records mean on a Linux desktop: X keysyms for the virtual keys the
// console sends and for the characters of typed text, wheel notches, and pixels of the
// absolute range. Shared by every Linux desktop's sink (XTest and GNOME's remote desktop
// both take keysyms). Standard C++ only.

#include <cstdint>

namespace lumora::platform {

using Keysym = std::uint32_t;
constexpr Keysym kNoKeysym = 0;
constexpr Keysym kKeysymShiftL = 0xffe1;
constexpr Keysym kKeysymControlL = 0xffe3;

// The keysym of a virtual key's position in the first (Latin) group; kNoKeysym when the
// key is not one the console sends.
Keysym keysymForVirtualKey(std::uint16_t vk);
// The keysym that types a character; kNoKeysym for control characters other than tab,
// return and backspace.
Keysym keysymForCodePoint(char32_t cp);

// Whole wheel notches of a wheel record's amount: at least one for any turn, at most a
// bound (a console bug or a hostile peer must not scroll for minutes); positive turns
// the wheel away from the user.
int wheelNotches(std::int32_t mouseData);
// The pixel of an absolute coordinate (0..kAbsoluteMax) on a side of extent pixels.
int absolutePixel(std::int32_t absolute, int extent);

}  // namespace lumora::platform
