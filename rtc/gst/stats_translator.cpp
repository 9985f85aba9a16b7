#include "rtc/gst/stats_translator.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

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

// The entry's text field, empty when absent or of another type: an entry is read for what
// it carries, never refused as a whole.
std::string text(const json& entry, const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isVideo(const json& entry) {
    return text(entry, "kind") == "video";
}

// What one entry learns from the others: gathered in a first pass over the reply.
struct Links {
    std::map<std::string, std::string> remoteOfLocal;  // outbound id -> remote-inbound id
    std::map<std::string, double> rttByTransport;
    std::map<std::string, std::string> selectedPairs;  // pair id -> transport id
    // 1.22 swaps the local and remote candidate entry types; the pair's references are right.
    std::map<std::string, std::string> candidateSide;
};

Links gatherLinks(const json& gstStats) {
    Links links;
    for (const auto& [id, e] : gstStats.items()) {
        if (!e.is_object())
            continue;
        const std::string type = text(e, "type");
        if (type == "remote-inbound-rtp") {
            if (const auto local = text(e, "local-id"); !local.empty())
                links.remoteOfLocal[local] = id;
            if (e.contains("round-trip-time") && e["round-trip-time"].is_number()) {
                links.rttByTransport[text(e, "transport-id")] = e["round-trip-time"].get<double>();
            }
        } else if (type == "transport") {
            if (const auto pair = text(e, "selected-candidate-pair-id"); !pair.empty())
                links.selectedPairs[pair] = id;
        } else if (type == "candidate-pair") {
            if (const auto local = text(e, "local-candidate-id"); !local.empty())
                links.candidateSide[local] = "local-candidate";
            if (const auto remote = text(e, "remote-candidate-id"); !remote.empty())
                links.candidateSide[remote] = "remote-candidate";
        }
    }
    return links;
}

void addEncoderFigures(json& values, const EncoderFigures& f) {
    values["framesEncoded"] = f.framesEncoded;
    values["totalEncodeTime"] = f.totalEncodeTimeS;
    if (f.targetBitrate > 0)
        values["targetBitrate"] = f.targetBitrate;
    values["framesPerSecond"] = f.framesPerSecond;
    if (f.frameWidth > 0) {
        values["frameWidth"] = f.frameWidth;
        values["frameHeight"] = f.frameHeight;
    }
    if (!f.encoderImplementation.empty())
        values["encoderImplementation"] = f.encoderImplementation;
}

void addDecoderFigures(json& values, const DecoderFigures& f) {
    values["framesDecoded"] = f.framesDecoded;
    values["framesPerSecond"] = f.framesPerSecond;
    if (f.frameWidth > 0) {
        values["frameWidth"] = f.frameWidth;
        values["frameHeight"] = f.frameHeight;
    }
}

void addSelectedPair(json& values, const std::string& id, const Links& links,
                     const StatsExtras& extras) {
    auto selected = links.selectedPairs.find(id);
    if (selected == links.selectedPairs.end())
        return;
    values["selected"] = true;
    values["nominated"] = true;
    values["state"] = "succeeded";
    auto rtt = links.rttByTransport.find(selected->second);
    if (rtt != links.rttByTransport.end())
        values["currentRoundTripTime"] = rtt->second;
    if (extras.availableOutgoingBps)
        values["availableOutgoingBitrate"] = *extras.availableOutgoingBps;
}

// The video entries of one direction ("inbound-rtp" or "outbound-rtp") that carry the media
// itself, those with the most packets, one per track: webrtcbin also lists each retransmission
// stream (and, receiving, an empty one for our own SSRC) as an entry of its own, where a W3C
// report folds retransmissions into the media's.
std::set<std::string> mediaEntries(const json& gstStats, const std::string& type,
                                   const char* packetsKey, std::size_t tracks) {
    std::vector<std::pair<double, std::string>> video;
    for (const auto& [id, e] : gstStats.items()) {
        if (e.is_object() && text(e, "type") == type && isVideo(e)) {
            const auto& packets = e.contains(packetsKey) ? e[packetsKey] : json();
            video.emplace_back(packets.is_number() ? packets.get<double>() : 0.0, id);
        }
    }
    std::sort(video.begin(), video.end(), std::greater<>());
    std::set<std::string> kept;
    for (std::size_t i = 0; i < video.size() && i < std::max<std::size_t>(1, tracks); ++i)
        kept.insert(video[i].second);
    return kept;
}

// The entry's own fields under their W3C names, and its timestamp.
StatsReport renamed(const std::string& id, const std::string& type, const json& e,
                    const Renames& renames, const StatsExtras& extras) {
    StatsReport r;
    r.id = id;
    r.type = type;
    if (e.contains("timestamp") && e["timestamp"].is_number()) {
        r.timestampUs =
            static_cast<std::int64_t>(std::llround(e["timestamp"].get<double>() * 1000.0)) +
            extras.wallClockOffsetUs;
    }
    for (const auto& [from, to] : renames) {
        if (e.contains(from) && !e[from].is_null())
            r.values[to] = e[from];
    }
    return r;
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
    const Links links = gatherLinks(gstStats);
    std::set<std::string> media =
        mediaEntries(gstStats, "inbound-rtp", "packets-received", extras.receivers.size());
    media.merge(mediaEntries(gstStats, "outbound-rtp", "packets-sent", extras.senders.size()));
    std::size_t senderIndex = 0;
    std::size_t receiverIndex = 0;
    for (const auto& [id, e] : gstStats.items()) {
        if (!e.is_object())
            continue;
        const auto side = links.candidateSide.find(id);
        const std::string type = side != links.candidateSide.end() ? side->second : text(e, "type");
        auto renames = renamesByType().find(type);
        if (renames == renamesByType().end())
            continue;
        if ((type == "inbound-rtp" || type == "outbound-rtp") && isVideo(e) && !media.count(id))
            continue;
        StatsReport r = renamed(id, type, e, renames->second, extras);
        if (type == "outbound-rtp") {
            const auto remote = links.remoteOfLocal.find(id);
            if (!r.values.contains("remoteId") && remote != links.remoteOfLocal.end())
                r.values["remoteId"] = remote->second;
            if (isVideo(e) && senderIndex < extras.senders.size())
                addEncoderFigures(r.values, extras.senders[senderIndex++]);
        } else if (type == "inbound-rtp" && isVideo(e) && receiverIndex < extras.receivers.size()) {
            addDecoderFigures(r.values, extras.receivers[receiverIndex++]);
        } else if (type == "candidate-pair") {
            addSelectedPair(r.values, id, links, extras);
        }
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace lumora::rtc::gst
