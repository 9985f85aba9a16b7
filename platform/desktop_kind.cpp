#include "platform/desktop_kind.h"

#include <cstdlib>

namespace lumora::platform {
namespace {

std::string_view variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

}  // namespace

DesktopKind desktopKind(std::string_view sessionType, std::string_view waylandDisplay,
                        std::string_view display) {
    if (sessionType == "wayland") {
        return DesktopKind::wayland;
    }
    // "x11" with a Wayland socket about is an X session that runs a nested compositor.
    if (sessionType == "x11") {
        return display.empty() ? DesktopKind::none : DesktopKind::x11;
    }
    if (!waylandDisplay.empty()) {
        return DesktopKind::wayland;
    }
    return display.empty() ? DesktopKind::none : DesktopKind::x11;
}

DesktopKind currentDesktopKind() {
    return desktopKind(variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"),
                       variable("DISPLAY"));
}

}  // namespace lumora::platform
