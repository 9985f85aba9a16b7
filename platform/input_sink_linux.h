#pragma once
// The Linux desktops' input sinks; InputSink::create picks one by the session's kind.

#include <memory>

#include "platform/input_sink.h"

namespace lumora::platform {

// XTest on $DISPLAY; null when the display or XTest is missing.
std::unique_ptr<InputSink> makeX11InputSink();
// GNOME's remote-desktop session the capture has open; inserts nothing while none is.
std::unique_ptr<InputSink> makeWaylandInputSink();

}  // namespace lumora::platform
