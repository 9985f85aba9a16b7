// On X11 the window manager draws the frame; the GTK-based ones (GNOME, Xfce, ...) take
// the variant to draw from the window's _GTK_THEME_VARIANT property.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

#include "host/title_bar.h"

namespace lumora::host {

void setDarkTitleBar(std::uintptr_t window, bool dark) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || window == 0) {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
        return;
    }
    const std::string variant = dark ? "dark" : "light";
    XChangeProperty(
        display, static_cast<Window>(window), XInternAtom(display, "_GTK_THEME_VARIANT", False),
        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
        reinterpret_cast<const unsigned char*>(variant.data()), static_cast<int>(variant.size()));
    XCloseDisplay(display);
}

}  // namespace lumora::host
