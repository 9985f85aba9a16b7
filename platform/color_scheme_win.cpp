// The Windows colour preference: "AppsUseLightTheme" = 0 means dark. Win32 only; the
// toolkit's theme-change event tells the screens when to ask again.
#include <windows.h>

#include "platform/color_scheme.h"

namespace lumora::platform {
namespace {

class WinColorScheme final : public ColorScheme {
public:
    bool prefersDark() const override {
        DWORD value = 1;
        DWORD size = sizeof(value);
        const LSTATUS status = RegGetValueW(
            HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
            L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
        return status == ERROR_SUCCESS && value == 0;
    }
    void onChange(std::function<void()>) override {}
};

}  // namespace

std::unique_ptr<ColorScheme> ColorScheme::create() {
    return std::make_unique<WinColorScheme>();
}

}  // namespace lumora::platform
