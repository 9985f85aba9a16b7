#include "app/quality/stats_from_reports.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace lumora::quality {
namespace {

using Values = nlohmann::json;

std::optional<double> parseNumber(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> number(const Values& values, const char* key) {
    if (!values.is_object()) {
        return std::nullopt;
    }
    auto it = values.find(key);
    if (it == values.end()) {
        return std::nullopt;
    }
    if (it->is_number()) {
        const double v = it->get<double>();
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    if (it->is_string()) {
        return parseNumber(it->get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::optional<std::string> text(const Values& values, const char* key) {
    if (!values.is_object()) {
        return std::nullopt;
    }
    auto it = values.find(key);
    if (it == values.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

bool isTrue(const Values& values, const char* key) {
    if (!values.is_object()) {
        return false;
    }
    auto it = values.find(key);
    return it != values.end() && it->is_boolean() && it->get<bool>();
}

bool isVideo(const Values& values) {
    auto kind = text(values, "kind");
    if (!kind) {
        kind = text(values, "mediaType");
    }
    return kind == "video";
}

// Clamped first: llround of a figure beyond the integer range gives a negative garbage
// value, which would drop a figure that should be capped at its bound.
std::int64_t roundToInt(double v) {
    constexpr double limit = 1e18;
    return static_cast<std::int64_t>(std::llround(std::clamp(v, -limit, limit)));
}

// Rounds a figure to n decimals, half away from zero.
double roundTo(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

std::optional<double> delta(const std::optional<double>& now, const std::optional<double>& before) {
    if (!now || !before || *now < *before) {
        return std::nullopt;
    }
    return *now - *before;
}

// What a remote-inbound entry says, as one text: a new receiver report changes it. Its
// timestamp is left out, since some engines stamp every entry with the time of the request.
std::string reportMark(const Values& values) {
    std::string mark;
    for (const char* key : {"packetsLost", "fractionLost", "roundTripTime", "jitter",
                            "roundTripTimeMeasurements", "totalRoundTripTime"}) {
        const auto v = number(values, key);
        mark += v ? std::to_string(*v) : "-";
        mark += ';';
    }
    return mark;
}

// The share of the packets sent between the previous receiver report and this one that it
// says were lost; between reports the last figure stands. Sets the counters' report fields.
std::optional<double> sentLoss(StatsCounters& counters, const StatsCounters* previous) {
    const bool advanced = !previous || counters.remoteReport != previous->remoteReport;
    if (!advanced) {
        counters.packetsAtReport = previous->packetsAtReport;
        counters.lostAtReport = previous->lostAtReport;
        counters.lossPct = previous->lossPct;
        return counters.lossPct;
    }
    counters.packetsAtReport = counters.packets;
    counters.lostAtReport = counters.lost;
    if (!previous) {
        return std::nullopt;
    }
    const auto lost = delta(counters.lost, previous->lostAtReport);
    const auto packets = delta(counters.packets, previous->packetsAtReport);
    if (lost && packets && *packets > 0) {
        counters.lossPct = std::clamp(*lost * 100 / *packets, 0.0, 100.0);
    }
    return counters.lossPct;
}

}  // namespace

StatsReading statsFromReports(const std::string& sessionId,
                              const std::vector<rtc::StatsReport>& report, VideoDirection direction,
                              core::WallTime now, const std::optional<StatsCounters>& previous) {
    const bool receive = direction == VideoDirection::receive;
    std::unordered_map<std::string, const rtc::StatsReport*> byId;
    for (const auto& entry : report) {
        byId.try_emplace(entry.id, &entry);
    }
    const auto first = [&](std::string_view type, auto&& test) -> const rtc::StatsReport* {
        for (const auto& entry : report) {
            if (entry.type == type && test(entry)) {
                return &entry;
            }
        }
        return nullptr;
    };
    const auto any = [](const rtc::StatsReport&) { return true; };
    const auto named = [&](const std::optional<std::string>& id) -> const rtc::StatsReport* {
        if (!id) {
            return nullptr;
        }
        auto it = byId.find(*id);
        return it == byId.end() ? nullptr : it->second;
    };

    // The candidate pair in use.
    const rtc::StatsReport* pair = nullptr;
    if (const auto* transport = first("transport", any)) {
        pair = named(text(transport->values, "selectedCandidatePairId"));
    }
    if (!pair) {
        pair = first("candidate-pair", [](const auto& e) { return isTrue(e.values, "selected"); });
    }
    if (!pair) {
        pair = first("candidate-pair", [](const auto& e) {
            return isTrue(e.values, "nominated") && text(e.values, "state") == "succeeded";
        });
    }

    std::optional<std::int64_t> rttMs;
    std::optional<std::string> path;
    std::optional<double> available;
    if (pair) {
        if (auto rtt = number(pair->values, "currentRoundTripTime")) {
            rttMs = roundToInt(*rtt * 1000);
        }
        const auto* local = named(text(pair->values, "localCandidateId"));
        const auto* remote = named(text(pair->values, "remoteCandidateId"));
        auto localType = local ? text(local->values, "candidateType") : std::nullopt;
        auto remoteType = remote ? text(remote->values, "candidateType") : std::nullopt;
        if (localType || remoteType) {
            path = (localType == "relay" || remoteType == "relay") ? "relay" : "direct";
        }
        available = number(pair->values, "availableOutgoingBitrate");
    }

    // The video RTP entry of this direction.
    const rtc::StatsReport* rtp =
        first(receive ? "inbound-rtp" : "outbound-rtp",
              [](const auto& e) { return isVideo(e.values) && !isTrue(e.values, "isRemote"); });

    StatsCounters counters;
    counters.time = now;
    std::optional<double> fps;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    if (rtp) {
        const auto& v = rtp->values;
        counters.reportId = rtp->id;
        counters.bytes = number(v, receive ? "bytesReceived" : "bytesSent");
        counters.packets = number(v, receive ? "packetsReceived" : "packetsSent");
        counters.frames = number(v, receive ? "framesDecoded" : "framesEncoded");
        fps = number(v, "framesPerSecond");
        if (auto w = number(v, "frameWidth")) {
            width = roundToInt(*w);
        }
        if (auto h = number(v, "frameHeight")) {
            height = roundToInt(*h);
        }
        if (receive) {
            counters.lost = number(v, "packetsLost");
        } else {
            const auto* remoteInbound = named(text(v, "remoteId"));
            if (!remoteInbound) {
                remoteInbound = first("remote-inbound-rtp", [&](const auto& e) {
                    auto localId = text(e.values, "localId");
                    return isVideo(e.values) && (!localId || *localId == rtp->id);
                });
            }
            if (remoteInbound) {
                counters.lost = number(remoteInbound->values, "packetsLost");
                counters.remoteReport = reportMark(remoteInbound->values);
                if (!rttMs) {
                    if (auto rtt = number(remoteInbound->values, "roundTripTime")) {
                        rttMs = roundToInt(*rtt * 1000);
                    }
                }
            }
        }
        if (rtp->timestampUs > 0) {
            counters.timestampUs = static_cast<double>(rtp->timestampUs);
        }
    }

    std::optional<std::int64_t> bitrate;
    std::optional<double> lossPct;
    if (rtp && previous && previous->reportId == rtp->id) {
        double interval = 0;
        if (counters.timestampUs && previous->timestampUs) {
            interval = (*counters.timestampUs - *previous->timestampUs) / 1'000'000.0;
        } else {
            interval = std::chrono::duration<double>(now - previous->time).count();
        }
        const auto bytes = delta(counters.bytes, previous->bytes);
        const auto frames = delta(counters.frames, previous->frames);
        const auto lost = delta(counters.lost, previous->lost);
        const auto packets = delta(counters.packets, previous->packets);
        if (interval > 0) {
            if (bytes) {
                bitrate = roundToInt(*bytes * 8 / 1000 / interval);
            }
            if (!fps && frames) {
                fps = *frames / interval;
            }
            if (receive && lost && packets && *lost + *packets > 0) {
                lossPct = std::clamp(*lost * 100 / (*lost + *packets), 0.0, 100.0);
            }
        }
    }
    if (!receive) {
        lossPct = sentLoss(counters,
                           rtp && previous && previous->reportId == rtp->id ? &*previous : nullptr);
    }

    const auto bounded = [](std::optional<std::int64_t> v, std::int64_t max) {
        return v && *v >= 0 ? std::optional<std::int64_t>(std::min(*v, max)) : std::nullopt;
    };
    const auto boundedInt = [&](std::optional<std::int64_t> v) -> std::optional<int> {
        auto b = bounded(v, 16'384);
        return b ? std::optional<int>(static_cast<int>(*b)) : std::nullopt;
    };
    if (lossPct) {
        lossPct = roundTo(*lossPct, 2);
    }
    if (fps) {
        fps = roundTo(std::clamp(*fps, 0.0, 240.0), 1);
    }
    bitrate = bounded(bitrate, 1'000'000);
    return StatsReading{
        available,
        std::move(counters),
        protocol::SessionStats(sessionId, bounded(rttMs, 60'000), lossPct,
                               receive ? bitrate : std::nullopt, receive ? std::nullopt : bitrate,
                               fps, boundedInt(width), boundedInt(height), path),
    };
}

}  // namespace lumora::quality
