#pragma once
// Our pipelines run without a GLib main loop: their bus messages are handled as they are
// posted, errors become one log line, and nothing piles up on the bus.

#include <gst/gst.h>

namespace lumora::rtc::gst {

// what: a short name for the log line ("peer connection", "capture").
void handleBusInline(GstElement* pipeline, const char* what);

}  // namespace lumora::rtc::gst
