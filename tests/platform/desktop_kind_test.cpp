// Which desktop a session runs in: Wayland wins over the DISPLAY its Xwayland sets.
#include <gtest/gtest.h>

#include "platform/desktop_kind.h"

namespace lumora::platform {
namespace {

TEST(DesktopKind, FollowsTheSessionTypeThenTheDisplaysSet) {
    struct Case {
        const char* sessionType;
        const char* wayland;
        const char* display;
        DesktopKind kind;
    };
    const Case cases[] = {
        {"wayland", "wayland-0", ":0", DesktopKind::wayland},  // GNOME with Xwayland
        {"wayland", "", "", DesktopKind::wayland},
        {"x11", "", ":0", DesktopKind::x11},
        {"x11", "wayland-1", ":0", DesktopKind::x11},  // a nested compositor in an X session
        {"x11", "", "", DesktopKind::none},
        {"", "wayland-0", ":1", DesktopKind::wayland},
        {"", "", ":1", DesktopKind::x11},
        {"tty", "", "", DesktopKind::none},
        {"", "", "", DesktopKind::none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktopKind(c.sessionType, c.wayland, c.display), c.kind)
            << c.sessionType << " / " << c.wayland << " / " << c.display;
    }
}

}  // namespace
}  // namespace lumora::platform
