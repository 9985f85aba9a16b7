// The immersive dark-mode attribute of the window frame (Windows 10 20H1 and later).
#include <dwmapi.h>
#include <windows.h>

#include "host/title_bar.h"

namespace lumora::host {
namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD kImmersiveDarkMode = 20;

}  // namespace

void setDarkTitleBar(std::uintptr_t window, bool dark) {
    const BOOL value = dark ? TRUE : FALSE;
    DwmSetWindowAttribute(reinterpret_cast<HWND>(window), kImmersiveDarkMode, &value,
                          sizeof(value));
}

}  // namespace lumora::host
