/*
 * Installs a bus handler that logs errors on the posting thread and drops every message.
 */
#include "rtc/gst/pipeline_bus.h"

#include <string>

#include "core/log.h"

namespace lumora::rtc::gst {

void handleBusInline(GstElement* pipeline, const char* what) {
    GstBus* bus = gst_element_get_bus(pipeline);
    // The handler keeps what as a bare pointer, so the string must live as long as the handler; a
    // literal does.
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer user) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                core::logLine(std::string("[rtc] ") + static_cast<const char*>(user) +
                              " error: " + (error ? error->message : "unknown"));
                if (error)
                    g_error_free(error);
            }
            // A sync handler that drops a message owns it.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        const_cast<char*>(what), nullptr);
    // Returns only our reference; the pipeline keeps its bus, and the handler with it.
    gst_object_unref(bus);
}

}  // namespace lumora::rtc::gst
