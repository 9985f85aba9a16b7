#pragma once
// Sharing the test X display between test processes: opening it across server resets,
// and taking turns for the pointer and the focus.

#include <X11/Xlib.h>

namespace lumora::testkit {

// XOpenDisplay, retried for a moment: Xvfb refuses connections while it resets after
// its last client left (another test process may just have ended). The first call also
// keeps one connection open for the rest of the process, so it does not reset under us.
Display* openTestDisplay();

// Held while a test moves the pointer or the focus; parallel test processes wait.
class DisplayTurn {
public:
    DisplayTurn();
    ~DisplayTurn();
    DisplayTurn(const DisplayTurn&) = delete;
    DisplayTurn& operator=(const DisplayTurn&) = delete;

private:
    int fd_ = -1;
};

}  // namespace lumora::testkit
