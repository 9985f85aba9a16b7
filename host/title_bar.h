#pragma once
// The native frame of the main window in the program's own colours: a dark title bar
// with the dark theme. Standard C++ only, so the Windows file sees no Qt.

#include <cstdint>

namespace lumora::host {

// window: the native handle of a top-level window (an HWND, an X11 window id).
void setDarkTitleBar(std::uintptr_t window, bool dark);

}  // namespace lumora::host
