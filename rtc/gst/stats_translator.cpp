#include "rtc/gst/stats_translator.h"

#include <cmath>
#include <map>

namespace lumora::rtc::gst {

using nlohmann::json;

namespace {

json valueToJson(const GValue* v) {
    const GType t = G_VALUE_TYPE(v);
    if (t == G_TYPE_BOOLEAN)
        return static_cast<bool>(g_value_get_boolean(v));
    if (t == G_TYPE_INT)
        return g_value_get_int(v);
    if (t == G_TYPE_UINT)
        return g_value_get_uint(v);
    if (t == G_TYPE_INT64)
        return g_value_get_int64(v);
    if (t == G_TYPE_UINT64)
        return g_value_get_uint64(v);
    if (t == G_TYPE_DOUBLE)
        return g_value_get_double(v);
    if (t == G_TYPE_FLOAT)
        return g_value_get_float(v);
    if (t == G_TYPE_STRING)
        return g_value_get_string(v) ? json(g_value_get_string(v)) : json();
    if (t == GST_TYPE_STRUCTURE)
        return structureToJson(gst_value_get_structure(v));
    if (G_TYPE_IS_ENUM(t)) {
        GEnumClass* klass = static_cast<GEnumClass*>(g_type_class_ref(t));
        GEnumValue* e = g_enum_get_value(klass, g_value_get_enum(v));
        json out = e ? json(e->value_nick) : json(g_value_get_enum(v));
        g_type_class_unref(klass);
        return out;
    }
    if (t == GST_TYPE_ARRAY || t == GST_TYPE_LIST) {
        json out = json::array();
        const guint n =
            t == GST_TYPE_ARRAY ? gst_value_array_get_size(v) : gst_value_list_get_size(v);
        for (guint i = 0; i < n; ++i) {
            out.push_back(valueToJson(t == GST_TYPE_ARRAY ? gst_value_array_get_value(v, i)
                                                          : gst_value_list_get_value(v, i)));
        }
        return out;
    }
    return nullptr;  // a type statistics never carry
}

// One field rename: gst name -> W3C name.
using Renames = std::vector<std::pair<const char*, const char*>>;

const std::map<std::string, Renames>& renamesByType() {
    static const Renames rtp = {{"ssrc", "ssrc"},           {"kind", "kind"},
                                {"codec-id", "codecId"},    {"transport-id", "transportId"},
                                {"fir-count", "firCount"},  {"pli-count", "pliCount"},
                                {"nack-count", "nackCount"}};
    auto with = [&](Renames extra) {
        Renames r = rtp;
        r.insert(r.end(), extra.begin(), extra.end());
        return r;
    };
    static const Renames candidate = {{"address", "address"},
                                      {"port", "port"},
                                      {"candidate-type", "candidateType"},
                                      {"priority", "priority"},
                                      {"protocol", "protocol"},
                                      {"url", "url"},
                                      {"transport-id", "transportId"}};
    static const std::map<std::string, Renames> table = {
        {"codec",
         {{"payload-type", "payloadType"},
          {"clock-rate", "clockRate"},
          {"mime-type", "mimeType"},
          {"channels", "channels"},
          {"sdp-fmtp-line", "sdpFmtpLine"},
          {"transport-id", "transportId"}}},
        {"outbound-rtp", with({{"bytes-sent", "bytesSent"},
                               {"packets-sent", "packetsSent"},
                               {"remote-id", "remoteId"}})},
        {"inbound-rtp", with({{"bytes-received", "bytesReceived"},
                              {"packets-received", "packetsReceived"},
                              {"packets-lost", "packetsLost"},
                              {"jitter", "jitter"},
                              {"remote-id", "remoteId"}})},
        {"remote-inbound-rtp", with({{"local-id", "localId"},
                                     {"packets-lost", "packetsLost"},
                                     {"fraction-lost", "fractionLost"},
                                     {"jitter", "jitter"},
                                     {"round-trip-time", "roundTripTime"}})},
        {"remote-outbound-rtp", with({{"local-id", "localId"},
                                      {"remote-timestamp", "remoteTimestamp"},
                                      {"bytes-sent", "bytesSent"},
                                      {"packets-sent", "packetsSent"}})},
        {"candidate-pair",
         {{"local-candidate-id", "localCandidateId"},
          {"remote-candidate-id", "remoteCandidateId"},
          {"transport-id", "transportId"}}},
        {"local-candidate", candidate},
        {"remote-candidate", candidate},
        {"transport", {{"selected-candidate-pair-id", "selectedCandidatePairId"}}},
        {"peer-connection",
         {{"data-channels-opened", "dataChannelsOpened"},
          {"data-channels-closed", "dataChannelsClosed"}}},
    };
    return table;
}

bool isVideo(const json& entry) {
    return entry.value("kind", std::string()) == "video";
}

}  // namespace

json structureToJson(const GstStructure* structure) {
    json out = json::object();
    out["type"] = gst_structure_get_name(structure);
    const int n = gst_structure_n_fields(structure);
    for (int i = 0; i < n; ++i) {
        const char* name = gst_structure_nth_field_name(structure, i);
        out[name] = valueToJson(gst_structure_get_value(structure, name));
    }
    return out;
}

// Where each W3C field comes from:
//  - renamed from webrtcbin's own entry (see renamesByType): byte and packet counts, losses,
//    jitter, ids, candidate addresses and types, codec payload types and MIME types;
//  - outbound-rtp.remoteId: inverted from the remote-inbound-rtp entry's local-id;
//  - outbound-rtp framesEncoded, framesPerSecond, frameWidth/frameHeight, totalEncodeTime,
//    encoderImplementation: probes on the encoder element's pads (GstRtpSender);
//  - outbound-rtp targetBitrate: the encoder's bit rate property (GstRtpSender);
//  - inbound-rtp framesDecoded, framesPerSecond, frameWidth/frameHeight: the decoding
//    branch's sink (RemoteVideoTrack);
//  - candidate-pair selected / nominated / state: the pair the transport names as selected
//    (webrtcbin only knows that one); currentRoundTripTime: the round-trip time RTCP gave
//    the remote-inbound-rtp entries on that transport;
//  - availableOutgoingBitrate: on the selected pair, the caller's estimate from transport-wide
//    congestion feedback (BandwidthEstimate over gst-twcc-stats);
//  - local-candidate / remote-candidate: the type the candidate pair's reference gives;
//  - timestamp: webrtcbin's monotonic milliseconds as wall-clock microseconds.
// Anything not listed stays absent.
std::vector<StatsReport> translateStats(const json& gstStats, const StatsExtras& extras) {
    std::vector<StatsReport> out;
    if (!gstStats.is_object())
        return out;
    std::map<std::string, std::string> remoteOfLocal;  // outbound id -> remote-inbound id
    std::map<std::string, double> rttByTransport;
    std::map<std::string, std::string> selectedPairs;  // pair id -> transport id
    // 1.22 swaps the local and remote candidate entry types; the pair's references are right.
    std::map<std::string, std::string> candidateSide;
    for (const auto& [id, e] : gstStats.items()) {
        if (!e.is_object())
            continue;
        const std::string type = e.value("type", std::string());
        if (type == "remote-inbound-rtp") {
            if (e.contains("local-id"))
                remoteOfLocal[e["local-id"].get<std::string>()] = id;
            if (e.contains("round-trip-time") && e["round-trip-time"].is_number()) {
                rttByTransport[e.value("transport-id", std::string())] =
                    e["round-trip-time"].get<double>();
            }
        } else if (type == "transport" && e.contains("selected-candidate-pair-id")) {
            selectedPairs[e["selected-candidate-pair-id"].get<std::string>()] = id;
        } else if (type == "candidate-pair") {
            if (e.contains("local-candidate-id"))
                candidateSide[e["local-candidate-id"].get<std::string>()] = "local-candidate";
            if (e.contains("remote-candidate-id"))
                candidateSide[e["remote-candidate-id"].get<std::string>()] = "remote-candidate";
        }
    }
    std::size_t senderIndex = 0;
    std::size_t receiverIndex = 0;
    for (const auto& [id, e] : gstStats.items()) {
        if (!e.is_object())
            continue;
        std::string type = e.value("type", std::string());
        if (candidateSide.count(id))
            type = candidateSide[id];
        auto renames = renamesByType().find(type);
        if (renames == renamesByType().end())
            continue;
        StatsReport r;
        r.id = id;
        r.type = type;
        if (e.contains("timestamp") && e["timestamp"].is_number()) {
            r.timestampUs =
                static_cast<std::int64_t>(std::llround(e["timestamp"].get<double>() * 1000.0)) +
                extras.wallClockOffsetUs;
        }
        for (const auto& [from, to] : renames->second) {
            if (e.contains(from) && !e[from].is_null())
                r.values[to] = e[from];
        }
        if (type == "outbound-rtp") {
            if (!r.values.contains("remoteId") && remoteOfLocal.count(id))
                r.values["remoteId"] = remoteOfLocal[id];
            if (isVideo(e) && senderIndex < extras.senders.size()) {
                const auto& f = extras.senders[senderIndex++];
                r.values["framesEncoded"] = f.framesEncoded;
                r.values["totalEncodeTime"] = f.totalEncodeTimeS;
                if (f.targetBitrate > 0)
                    r.values["targetBitrate"] = f.targetBitrate;
                r.values["framesPerSecond"] = f.framesPerSecond;
                if (f.frameWidth > 0) {
                    r.values["frameWidth"] = f.frameWidth;
                    r.values["frameHeight"] = f.frameHeight;
                }
                if (!f.encoderImplementation.empty())
                    r.values["encoderImplementation"] = f.encoderImplementation;
            }
        } else if (type == "inbound-rtp" && isVideo(e) && receiverIndex < extras.receivers.size()) {
            const auto& f = extras.receivers[receiverIndex++];
            r.values["framesDecoded"] = f.framesDecoded;
            r.values["framesPerSecond"] = f.framesPerSecond;
            if (f.frameWidth > 0) {
                r.values["frameWidth"] = f.frameWidth;
                r.values["frameHeight"] = f.frameHeight;
            }
        } else if (type == "candidate-pair") {
            auto selected = selectedPairs.find(id);
            if (selected != selectedPairs.end()) {
                r.values["selected"] = true;
                r.values["nominated"] = true;
                r.values["state"] = "succeeded";
                auto rtt = rttByTransport.find(selected->second);
                if (rtt != rttByTransport.end())
                    r.values["currentRoundTripTime"] = rtt->second;
            }
            if (selected != selectedPairs.end() && extras.availableOutgoingBps)
                r.values["availableOutgoingBitrate"] = *extras.availableOutgoingBps;
        }
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace lumora::rtc::gst
