#pragma once
// Which kind of desktop session this process runs in, which decides how the screen is
// captured and input inserted. Read when a session starts: the environment is the
// session's own. Standard C++ only.

#include <string_view>

namespace lumora::platform {

enum class DesktopKind { x11, wayland, none };

// From XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY (empty when unset). A Wayland session
// also sets DISPLAY for Xwayland, whose clients alone XTest and XShm reach: Wayland wins.
DesktopKind desktopKind(std::string_view sessionType, std::string_view waylandDisplay,
                        std::string_view display);
// This process's environment.
DesktopKind currentDesktopKind();

}  // namespace lumora::platform
