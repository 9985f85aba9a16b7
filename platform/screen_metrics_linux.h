#pragma once
// The Linux desktops' screen metrics; ScreenMetrics::create picks one by the session's kind.

#include <memory>

#include "platform/screen_metrics.h"

namespace lumora::platform {

std::unique_ptr<ScreenMetrics> makeX11ScreenMetrics();
// The size of the screen-cast stream the capture has open; 0 by 0 while none is.
std::unique_ptr<ScreenMetrics> makeWaylandScreenMetrics();

}  // namespace lumora::platform
