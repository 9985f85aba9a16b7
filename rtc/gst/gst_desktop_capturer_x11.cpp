#include "rtc/gst/gst_desktop_capturer.h"

// Xlib last: its macros (Bool, Status) break Qt headers included after it.
#include <X11/Xlib.h>

namespace lumora::rtc::gst {

std::vector<DesktopSource> x11Screens() {
    std::vector<DesktopSource> out;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return out;
    const int count = ScreenCount(display);
    const int primary = DefaultScreen(display);
    // The default screen is the primary one and goes first.
    out.push_back(
        {"screen:" + std::to_string(primary), "Экран " + std::to_string(primary + 1), "screen"});
    for (int i = 0; i < count; ++i) {
        if (i != primary)
            out.push_back(
                {"screen:" + std::to_string(i), "Экран " + std::to_string(i + 1), "screen"});
    }
    XCloseDisplay(display);
    return out;
}

}  // namespace lumora::rtc::gst
