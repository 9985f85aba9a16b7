// The immersive dark-mode attribute of the window frame (Windows 10 20H1 and later), and
// the system's choice from the registry.
#include <dwmapi.h>
#include <windows.h>

#include "host/title_bar.h"

namespace lumora::host {
namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD kImmersiveDarkMode = 20;

}  // namespace

// AppsUseLightTheme = 0 is the dark choice; an unreadable value means light.
bool systemPrefersDark() {
    DWORD light = 1;
    DWORD size = sizeof(light);
    const LSTATUS status = RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return status == ERROR_SUCCESS && light == 0;
}

void setDarkTitleBar(std::uintptr_t window, bool dark) {
    const BOOL value = dark ? TRUE : FALSE;
    DwmSetWindowAttribute(reinterpret_cast<HWND>(window), kImmersiveDarkMode, &value,
                          sizeof(value));
}

}  // namespace lumora::host
