/*
 * Decodes a whole MP4 file through a GStreamer pipeline and keeps a summary: the frame count, the
 * last timestamp and the first frame's size and pixels. decodeMp4 fills the result, rgbAt packs
 * one of its pixels as 0xRRGGBB, and isDark takes a colour in that form apart again.
 */
#include "tests/host/mp4_reader.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace lumora::hosttest {

std::uint32_t DecodedFile::rgbAt(int x, int y) const {
    // Needs a decoded frame and a point inside it. RGBA rows have no padding, so at width 640 the
    // point (3, 2) starts at byte (2 * 640 + 3) * 4 = 5132.
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
    return (std::uint32_t{firstRgba[at]} << 16) | (std::uint32_t{firstRgba[at + 1]} << 8) |
           firstRgba[at + 2];
}

bool isDark(std::uint32_t rgb) {
    return ((rgb >> 16) & 0xff) <= 40 && ((rgb >> 8) & 0xff) <= 40 && (rgb & 0xff) <= 40;
}

DecodedFile decodeMp4(const std::string& path) {
    gst_init(nullptr, nullptr);
    DecodedFile out;
    GstElement* pipeline = gst_parse_launch(
        "filesrc name=file ! qtdemux ! h264parse ! avdec_h264 ! videoconvert ! "
        "video/x-raw,format=RGBA ! appsink name=sink sync=false",
        nullptr);
    GstElement* file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    g_object_set(file, "location", path.c_str(), nullptr);
    gst_object_unref(file);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Null comes at the end of the stream or after ten seconds without a frame, so a stalled
    // pipeline cannot hang the test.
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (out.frames == 0) {
            GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            gst_structure_get_int(s, "width", &out.width);
            gst_structure_get_int(s, "height", &out.height);
            GstMapInfo map;
            gst_buffer_map(buffer, &map, GST_MAP_READ);
            out.firstRgba.assign(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
        out.lastPtsMs = static_cast<std::int64_t>(GST_BUFFER_PTS(buffer) / GST_MSECOND);
        ++out.frames;
        gst_sample_unref(sample);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    // Messages wait on the bus until popped, so an error raised during the loop is still found
    // here.
    GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    out.opened = error == nullptr && out.frames > 0;
    if (error != nullptr) {
        gst_message_unref(error);
    }
    gst_object_unref(bus);
    // GStreamer requires the NULL state before the last reference to a pipeline is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
}

}  // namespace lumora::hosttest
