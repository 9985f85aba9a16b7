#pragma once
// The desktop's light or dark preference, for the "system" theme mode. Standard C++ only,
// so the Win32 build can include it.

#include <functional>
#include <memory>

namespace lumora::platform {

class ColorScheme {
public:
    virtual ~ColorScheme() = default;
    // True when the desktop asks for dark; false for light, no preference, or a desktop
    // that cannot be asked.
    virtual bool prefersDark() const = 0;
    // listener runs on the main thread after the desktop announced a change. Desktops
    // that announce nothing never call it; the screens also re-read on the toolkit's
    // own theme-change event.
    virtual void onChange(std::function<void()> listener) = 0;

    // Linux: the XDG desktop portal's "color-scheme" setting over the session bus.
    // Windows: the "AppsUseLightTheme" value of the current user.
    static std::unique_ptr<ColorScheme> create();
};

}  // namespace lumora::platform
