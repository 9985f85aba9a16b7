#pragma once
// The Latin letter or digit a key carries on a US keyboard, found from the physical key
// alone: a shortcut typed under a non-Latin layout (Ctrl+С under ЙЦУКЕН) means the
// shortcut of that key's place, and the user may have no US layout to look it up in.
// Standard C++ only, so the Win32 build can include it.

#include <cstdint>
#include <optional>

namespace lumora::platform {

// scanCode and virtualKey as the window system reported them with the key event (X11:
// the X key code; Windows: the virtual-key code; the other one is ignored). 'a'..'z' or
// '0'..'9', or nothing for any other key.
std::optional<char> usLatinOfKey(std::uint32_t scanCode, std::uint32_t virtualKey);

}  // namespace lumora::platform
