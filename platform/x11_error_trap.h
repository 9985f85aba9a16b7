#pragma once
// Keeps X errors (a window or keycode that went away under us) from reaching Xlib's
// default handler, which ends the process: while a trap lives, errors are only noted.
// Main thread only; the handler is process-wide and restored when the trap ends.

#include <X11/Xlib.h>

namespace lumora::platform {

class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* d) : display_(d) {
        XSync(display_, False);
        failed_ = false;
        previous_ = XSetErrorHandler(&X11ErrorTrap::note);
    }
    ~X11ErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // True when a request made since the trap was set failed.
    bool failed() {
        XSync(display_, False);
        return failed_;
    }

private:
    static int note(Display*, XErrorEvent*) {
        failed_ = true;
        return 0;
    }
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
    static inline bool failed_ = false;
};

}  // namespace lumora::platform
