/*
 * Picks the screen metrics once, at creation: a Wayland session gets the stream's size, any other
 * the X display's.
 */
#include "platform/screen_metrics_linux.h"

#include "platform/desktop_kind.h"

namespace lumora::platform {

std::unique_ptr<ScreenMetrics> ScreenMetrics::create() {
    return currentDesktopKind() == DesktopKind::wayland ? makeWaylandScreenMetrics()
                                                        : makeX11ScreenMetrics();
}

}  // namespace lumora::platform
