#pragma once
// Turns webrtcbin's statistics into W3C-named report entries, completed with the figures
// only the pipeline knows (encoder and decoder counts, frame sizes, encode time).

#include <optional>
#include <vector>

#include <gst/gst.h>
#include <nlohmann/json.hpp>

#include "rtc/gst/gst_rtp_sender.h"
#include "rtc/gst/remote_video_track.h"
#include "rtc/types.h"

namespace lumora::rtc::gst {

struct StatsExtras {
    std::vector<EncoderFigures> senders;    // in the order of the video outbound-rtp entries
    std::vector<DecoderFigures> receivers;  // in the order of the video inbound-rtp entries
    // webrtcbin stamps entries with the monotonic clock; this turns them into wall time.
    std::int64_t wallClockOffsetUs = 0;
    // The selected pair's availableOutgoingBitrate (bit/s), where congestion feedback gave one.
    std::optional<double> availableOutgoingBps;
};

// A GstStructure as JSON: fields by their own (dash-separated) names, nested structures as
// objects carrying their structure name under "type". This is also the fixtures' form.
nlohmann::json structureToJson(const GstStructure* structure);

// gstStats: the get-stats reply in structureToJson form (id -> entry).
std::vector<StatsReport> translateStats(const nlohmann::json& gstStats, const StatsExtras& extras);

}  // namespace lumora::rtc::gst
