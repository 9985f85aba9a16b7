// Screen size from the X display: the default screen stands for the primary display.
#include <X11/Xlib.h>

#include "platform/screen_metrics_linux.h"

namespace lumora::platform {
namespace {

class X11ScreenMetrics final : public ScreenMetrics {
public:
    ScreenSize primarySize() override {
        // A short-lived connection: the size is read rarely and the display may come
        // and go over the life of the process.
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            return {};
        }
        const int screen = DefaultScreen(display);
        ScreenSize size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
        XCloseDisplay(display);
        return size;
    }
};

}  // namespace

std::unique_ptr<ScreenMetrics> makeX11ScreenMetrics() {
    return std::make_unique<X11ScreenMetrics>();
}

}  // namespace lumora::platform
