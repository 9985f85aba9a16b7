/*
 * Indexes a report's entries by id, picks the candidate pair in use and the video RTP entry of the
 * wanted direction, and reads their JSON leniently, so a malformed value becomes an absent one.
 * Totals go into a fresh StatsCounters; bitrate, a missing frame rate and received loss come from
 * comparing it with the previous counters, provided both name the same RTP entry. Sent loss is
 * measured between changes of the receiver report instead. Bounds and final rounding come last. No
 * state stays here between calls: the caller hands the returned counters back next time.
 */
#include "app/quality/stats_from_reports.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace lumora::quality {
namespace {

using Values = nlohmann::json;

// Trims and drops one leading plus by hand because std::from_chars accepts neither leading blanks
// nor a plus sign: " +12.5\n" gives 12.5.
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
    // The whole text has to be used up, so "12ms" gives nothing instead of 12. The finite check is
    // needed because from_chars also parses "inf" and "nan".
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Takes a JSON number or a text holding one; a boolean, null, array or object under the key counts
// as absent.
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

// Only a JSON true counts: the text "true" or the number 1 reads as false.
bool isTrue(const Values& values, const char* key) {
    if (!values.is_object()) {
        return false;
    }
    auto it = values.find(key);
    return it != values.end() && it->is_boolean() && it->get<bool>();
}

bool isVideo(const Values& values) {
    auto kind = text(values, "kind");
    // mediaType is consulted only when kind is absent or not a text, so a kind of "audio" is never
    // overridden. If both are absent, the empty optional compares unequal to "video".
    if (!kind) {
        kind = text(values, "mediaType");
    }
    return kind == "video";
}

// Clamped first: llround of a figure beyond the integer range gives a negative garbage
// value, which would drop a figure that should be capped at its bound.
std::int64_t roundToInt(double v) {
    // 1e18 stays below the 64-bit maximum of about 9.2e18, so the rounded value always fits.
    constexpr double limit = 1e18;
    return static_cast<std::int64_t>(std::llround(std::clamp(v, -limit, limit)));
}

// Rounds a figure to n decimals, half away from zero.
double roundTo(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

// Growth of a running total. A total that went down, say from 500 to 120, gives nothing rather
// than a negative rate; an unchanged one gives 0.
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
        // A missing figure still takes its place as "-", so a value moving from one key to another
        // changes the mark. With only packetsLost 3 and jitter 0.01 the mark is
        // "3.000000;-;-;0.010000;-;-;".
        mark += v ? std::to_string(*v) : "-";
        mark += ';';
    }
    return mark;
}

// The share of the packets sent between the previous receiver report and this one that it
// says were lost; between reports the last figure stands. Sets the counters' report fields.
std::optional<double> sentLoss(StatsCounters& counters, const StatsCounters* previous) {
    // Two absent marks compare equal, so readings without any receiver report do not count as a
    // new one.
    const bool advanced = !previous || counters.remoteReport != previous->remoteReport;
    if (!advanced) {
        // The baseline is carried over unchanged; taking the current totals here would make the
        // next report's loss cover only the time since this reading.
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
    // Both differences run from report to report, not from reading to reading. With 1000 packets
    // and 10 lost at the last report, and 1200 and 20 now, the loss is 10 * 100 / 200 = 5 percent.
    // If either difference is missing or no packet was sent, the loss stays absent and the older
    // figure is not kept.
    const auto lost = delta(counters.lost, previous->lostAtReport);
    const auto packets = delta(counters.packets, previous->packetsAtReport);
    if (lost && packets && *packets > 0) {
        counters.lossPct = std::clamp(*lost * 100 / *packets, 0.0, 100.0);
    }
    return counters.lossPct;
}

// The report's entries, looked up by type or by the id another entry names.
class Entries {
public:
    // Keeps a reference to the report and pointers into it, so the vector must outlive this object
    // and stay unchanged. When two entries share an id, try_emplace keeps the earlier one.
    explicit Entries(const std::vector<rtc::StatsReport>& report) : report_(report) {
        for (const auto& entry : report) {
            byId_.try_emplace(entry.id, &entry);
        }
    }

    template <typename Test>
    const rtc::StatsReport* first(std::string_view type, Test&& test) const {
        for (const auto& entry : report_) {
            if (entry.type == type && test(entry)) {
                return &entry;
            }
        }
        return nullptr;
    }

    const rtc::StatsReport* first(std::string_view type) const {
        return first(type, [](const rtc::StatsReport&) { return true; });
    }

    const rtc::StatsReport* named(const std::optional<std::string>& id) const {
        if (!id) {
            return nullptr;
        }
        auto it = byId_.find(*id);
        return it == byId_.end() ? nullptr : it->second;
    }

private:
    const std::vector<rtc::StatsReport>& report_;
    std::unordered_map<std::string, const rtc::StatsReport*> byId_;
};

std::optional<std::int64_t> milliseconds(const std::optional<double>& seconds) {
    return seconds ? std::optional<std::int64_t>(roundToInt(*seconds * 1000)) : std::nullopt;
}

// The candidate pair in use: the transport's choice, else one marked selected, else a
// nominated one that succeeded.
const rtc::StatsReport* selectedPair(const Entries& entries) {
    const rtc::StatsReport* pair = nullptr;
    // An id that is missing or matches no entry leaves pair null, which lets the two searches
    // below run.
    if (const auto* transport = entries.first("transport")) {
        pair = entries.named(text(transport->values, "selectedCandidatePairId"));
    }
    if (!pair) {
        pair = entries.first("candidate-pair",
                             [](const auto& e) { return isTrue(e.values, "selected"); });
    }
    if (!pair) {
        pair = entries.first("candidate-pair", [](const auto& e) {
            return isTrue(e.values, "nominated") && text(e.values, "state") == "succeeded";
        });
    }
    return pair;
}

struct PairFigures {
    std::optional<std::int64_t> rttMs;
    std::optional<std::string> path;
    std::optional<double> available;
};

PairFigures pairFigures(const Entries& entries, const rtc::StatsReport* pair) {
    PairFigures out;
    if (!pair) {
        return out;
    }
    out.rttMs = milliseconds(number(pair->values, "currentRoundTripTime"));
    const auto* local = entries.named(text(pair->values, "localCandidateId"));
    const auto* remote = entries.named(text(pair->values, "remoteCandidateId"));
    auto localType = local ? text(local->values, "candidateType") : std::nullopt;
    auto remoteType = remote ? text(remote->values, "candidateType") : std::nullopt;
    // One relayed end is enough to make the path "relay". If only one candidate type is known,
    // that one decides; if neither is, the path stays absent rather than being reported as direct.
    if (localType || remoteType) {
        out.path = (localType == "relay" || remoteType == "relay") ? "relay" : "direct";
    }
    out.available = number(pair->values, "availableOutgoingBitrate");
    return out;
}

struct FrameFigures {
    std::optional<double> fps;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
};

// The receiver report about what this side sends: the one the RTP entry names, else the
// first video one for it.
const rtc::StatsReport* remoteInboundOf(const Entries& entries, const rtc::StatsReport& rtp) {
    if (const auto* linked = entries.named(text(rtp.values, "remoteId"))) {
        return linked;
    }
    // An entry without a localId is accepted, while one that names a different RTP entry is
    // skipped.
    return entries.first("remote-inbound-rtp", [&](const auto& e) {
        auto localId = text(e.values, "localId");
        return isVideo(e.values) && (!localId || *localId == rtp.id);
    });
}

// Reads the RTP entry's counters into counters; on the send side the receiver report also
// gives the loss counter and, without a candidate pair figure, the round trip.
FrameFigures readRtp(const Entries& entries, const rtc::StatsReport& rtp, bool receive,
                     StatsCounters& counters, std::optional<std::int64_t>& rttMs) {
    const auto& v = rtp.values;
    counters.reportId = rtp.id;
    counters.bytes = number(v, receive ? "bytesReceived" : "bytesSent");
    counters.packets = number(v, receive ? "packetsReceived" : "packetsSent");
    counters.frames = number(v, receive ? "framesDecoded" : "framesEncoded");
    FrameFigures frames;
    frames.fps = number(v, "framesPerSecond");
    if (auto w = number(v, "frameWidth")) {
        frames.width = roundToInt(*w);
    }
    if (auto h = number(v, "frameHeight")) {
        frames.height = roundToInt(*h);
    }
    if (receive) {
        counters.lost = number(v, "packetsLost");
    } else if (const auto* remoteInbound = remoteInboundOf(entries, rtp)) {
        counters.lost = number(remoteInbound->values, "packetsLost");
        counters.remoteReport = reportMark(remoteInbound->values);
        // rttMs arrives holding the candidate pair's figure, which takes precedence over the
        // receiver report's.
        if (!rttMs) {
            rttMs = milliseconds(number(remoteInbound->values, "roundTripTime"));
        }
    }
    // A timestamp of zero or less stays unset, which makes intervalSeconds fall back to the wall
    // times.
    if (rtp.timestampUs > 0) {
        counters.timestampUs = static_cast<double>(rtp.timestampUs);
    }
    return frames;
}

// Seconds between the previous reading and this one, by the entries' own clock when both
// carry it.
double intervalSeconds(const StatsCounters& counters, const StatsCounters& previous) {
    // Either both ends come from the entries' clock or both from the wall clock; mixing the two
    // would subtract unrelated times.
    if (counters.timestampUs && previous.timestampUs) {
        return (*counters.timestampUs - *previous.timestampUs) / 1'000'000.0;
    }
    return std::chrono::duration<double>(counters.time - previous.time).count();
}

struct Rates {
    std::optional<std::int64_t> bitrate;
    std::optional<double> lossPct;
};

// Bitrate, the frame rate when the entry gives none, and received loss, from the counters'
// change since the previous reading of the same entry.
Rates ratesSince(const StatsCounters& counters, const StatsCounters& previous, bool receive,
                 std::optional<double>& fps) {
    Rates out;
    const double interval = intervalSeconds(counters, previous);
    // A repeated timestamp or a clock set back gives no rates; it would otherwise mean dividing by
    // zero or a negative bitrate.
    if (interval <= 0) {
        return out;
    }
    if (const auto bytes = delta(counters.bytes, previous.bytes)) {
        // Bytes to kilobits per second: 1,250,000 bytes over 10 seconds give 1,250,000 * 8 / 1000
        // / 10 = 1000.
        out.bitrate = roundToInt(*bytes * 8 / 1000 / interval);
    }
    if (const auto frames = delta(counters.frames, previous.frames); !fps && frames) {
        fps = *frames / interval;
    }
    const auto lost = delta(counters.lost, previous.lost);
    const auto packets = delta(counters.packets, previous.packets);
    // Received packets do not include the lost ones, so the total is their sum: 5 lost and 95
    // received give 5 percent. sentLoss divides by packets alone, since a sent count already
    // includes those lost on the way.
    if (receive && lost && packets && *lost + *packets > 0) {
        out.lossPct = std::clamp(*lost * 100 / (*lost + *packets), 0.0, 100.0);
    }
    return out;
}

// A negative figure is dropped, while one above max is capped: with max 60,000, -1 gives nothing
// and 75,000 gives 60,000.
std::optional<std::int64_t> bounded(std::optional<std::int64_t> v, std::int64_t max) {
    return v && *v >= 0 ? std::optional<std::int64_t>(std::min(*v, max)) : std::nullopt;
}

std::optional<int> boundedSize(std::optional<std::int64_t> v) {
    auto b = bounded(v, 16'384);
    return b ? std::optional<int>(static_cast<int>(*b)) : std::nullopt;
}

}  // namespace

StatsReading statsFromReports(const std::string& sessionId,
                              const std::vector<rtc::StatsReport>& report, VideoDirection direction,
                              core::WallTime now, const std::optional<StatsCounters>& previous) {
    const bool receive = direction == VideoDirection::receive;
    const Entries entries(report);
    auto pair = pairFigures(entries, selectedPair(entries));

    // The video RTP entry of this direction.
    const rtc::StatsReport* rtp = entries.first(
        receive ? "inbound-rtp" : "outbound-rtp",
        [](const auto& e) { return isVideo(e.values) && !isTrue(e.values, "isRemote"); });

    StatsCounters counters;
    counters.time = now;
    FrameFigures frames;
    if (rtp) {
        frames = readRtp(entries, *rtp, receive, counters, pair.rttMs);
    }

    // Another entry's totals have their own starting point, so a changed id means no comparison.
    // This reading then only sets the baseline for the next one.
    const StatsCounters* sameEntry =
        rtp && previous && previous->reportId == rtp->id ? &*previous : nullptr;
    Rates rates;
    if (sameEntry) {
        rates = ratesSince(counters, *sameEntry, receive, frames.fps);
    }
    // Called even without a comparable previous reading, because it also records the totals that
    // the next receiver report is measured against. ratesSince leaves lossPct empty when sending,
    // so nothing is overwritten.
    if (!receive) {
        rates.lossPct = sentLoss(counters, sameEntry);
    }

    if (rates.lossPct) {
        rates.lossPct = roundTo(*rates.lossPct, 2);
    }
    if (frames.fps) {
        frames.fps = roundTo(std::clamp(*frames.fps, 0.0, 240.0), 1);
    }
    // The limit is in kbit/s, so the cap is 1 Gbit/s.
    const auto bitrate = bounded(rates.bitrate, 1'000'000);
    return StatsReading{
        pair.available,
        std::move(counters),
        protocol::SessionStats({
            .sessionId = sessionId,
            .rttMs = bounded(pair.rttMs, 60'000),
            .lossPct = rates.lossPct,
            .bitrateInKbps = receive ? bitrate : std::nullopt,
            .bitrateOutKbps = receive ? std::nullopt : bitrate,
            .fps = frames.fps,
            .width = boundedSize(frames.width),
            .height = boundedSize(frames.height),
            .path = pair.path,
        }),
    };
}

}  // namespace lumora::quality
