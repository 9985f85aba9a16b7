// webrtcbin's statistics as the engine receives them, a structure of structures, given in
// GStreamer's serialized form: read back, turned into JSON and translated to W3C-named
// report entries with the pipeline's own figures. Nothing may crash or throw.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rtc/gst/stats_translator.h"

using namespace lumora::rtc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = (gst_init(nullptr, nullptr), true);
    (void)initialised;
    const std::string text(reinterpret_cast<const char*>(data), size);
    GstStructure* reply = gst_structure_from_string(text.c_str(), nullptr);
    if (!reply) {
        return 0;
    }
    gst::StatsExtras extras;
    extras.senders.push_back({});
    extras.receivers.push_back({});
    extras.availableOutgoingBps = 1.5e6;
    (void)gst::translateStats(gst::structureToJson(reply), extras);
    gst_structure_free(reply);
    return 0;
}
