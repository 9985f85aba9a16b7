// Figures from real Chromium reports and from small hand-made ones: pair choice, path,
// rates across calls, counters that go back, bounds and numbers written as text.
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/quality/stats_from_reports.h"
#ifdef LUMORA_GST_STATS
#include "rtc/gst/stats_translator.h"
#endif

namespace lumora::quality {
namespace {

using nlohmann::json;
using Report = std::vector<rtc::StatsReport>;

// Pins down statsFromReports, which turns one engine report, plus the counters kept from the
// previous reading, into the fields of a session.stats message, a bandwidth estimate and the
// counters for the next call. The tests build a report from a recording or by hand, read it and
// compare the result. Rates need two readings: the first is made with std::nullopt, and its
// counters are handed to the second. Call times are derived from this fixed moment, so no result
// depends on the real clock.
const core::WallTime kNow = core::WallTime{} + std::chrono::hours(24 * 365 * 56);

// The fixture's timestamps are milliseconds; the engine interface speaks microseconds.
std::map<std::string, Report> chromiumReports() {
    const auto path =
        std::filesystem::path(LUMORA_SOURCE_DIR) / "tests/fixtures/stats/chromium-stats.json";
    std::ifstream in(path);
    // Parsing throws when the fixture is missing or malformed, so the calling test fails here
    // instead of going on with an empty map.
    const json all = json::parse(in);
    std::map<std::string, Report> out;
    for (const auto& [name, entries] : all.items()) {
        // Top-level members that are not lists of entries are skipped. An empty list leaves no
        // name in the map either, because out[name] is created only by the push below.
        if (!entries.is_array()) {
            continue;
        }
        for (const auto& e : entries) {
            rtc::StatsReport r;
            r.id = e.at("id");
            r.type = e.at("type");
            // The fraction of a millisecond is kept and rounded to the nearest microsecond:
            // 1000.25 ms becomes 1,000,250.
            r.timestampUs = std::llround(e.at("timestamp").get<double>() * 1000);
            r.values = e;
            // These three keys already sit in the report's own members, so they leave the copy.
            // Later edits to values, such as turning numbers into text, then cannot touch the
            // timestamp.
            r.values.erase("id");
            r.values.erase("type");
            r.values.erase("timestamp");
            out[name].push_back(std::move(r));
        }
    }
    return out;
}

// Takes the message through its JSON text and back, so tests compare what a receiver would parse.
// Key order does not matter, 15 equals 15.0, and comparing the whole object also catches a field
// that should have been left out.
json fields(const StatsReading& r) {
    return json::parse(r.stats.toJson().dump());
}

TEST(StatsFromReports, ChromiumReportsOfBothSides) {
    auto reports = chromiumReports();
    // Guards the lookups below: operator[] on the map would quietly make an empty report for a
    // name the fixture lacks.
    ASSERT_EQ(reports.size(), 4u);

    // With no earlier counters there is nothing to subtract from, so the expected message has
    // neither a bit rate nor a loss; the frame rate is there because the engine reports one
    // itself.
    auto send1 = statsFromReports("s1", reports["send1"], VideoDirection::send, kNow, std::nullopt);
    EXPECT_EQ(fields(send1), json::parse(R"({"type":"session.stats","sessionId":"s1","rttMs":60,
        "fps":15.0,"width":640,"height":360,"path":"direct"})"));
    EXPECT_EQ(send1.availableOutgoingBps, 347558);
    // The id of the entry is kept with its counters, so that the next reading can tell whether it
    // is still counting the same stream.
    EXPECT_EQ(send1.counters.reportId, "OT01V1941797904");

    // 2078 bytes in 1.06 s of report time (the call times are the same here).
    auto send2 =
        statsFromReports("s1", reports["send2"], VideoDirection::send, kNow, send1.counters);
    // 2078 bytes are 16,624 bits, which over 1.06 s is about 15.7 kbit/s, rounded to 16. Both
    // calls pass kNow, so an interval taken from the call times would be zero and give no rate at
    // all.
    EXPECT_EQ(fields(send2), json::parse(R"({"type":"session.stats","sessionId":"s1","rttMs":60,
        "lossPct":0.0,"bitrateOutKbps":16,"fps":13.0,"width":640,"height":360,"path":"direct"})"));

    auto recv1 =
        statsFromReports("s1", reports["receive1"], VideoDirection::receive, kNow, std::nullopt);
    // The receiving side needs its own chain of counters: recv1 feeds recv2, and the rate comes
    // out under bitrateInKbps instead of bitrateOutKbps.
    auto recv2 =
        statsFromReports("s1", reports["receive2"], VideoDirection::receive, kNow, recv1.counters);
    EXPECT_EQ(fields(recv2), json::parse(R"({"type":"session.stats","sessionId":"s1","rttMs":60,
        "lossPct":0.0,"bitrateInKbps":14,"fps":14.0,"width":640,"height":360,"path":"direct"})"));
}

// The same Chromium reports bent the ways other engines write them: without a transport
// entry the nominated, succeeded pair is found (not the first, waiting one); every number
// written as text reads the same; counters that went back give no bit rate or loss.
TEST(StatsFromReports, ChromiumReportsWithoutTransportAsTextAndRestarted) {
    auto reports = chromiumReports();
    const auto send1 =
        statsFromReports("s1", reports["send1"], VideoDirection::send, kNow, std::nullopt);
    // The untouched send2 reading is the yardstick: the variants without a transport entry and
    // with text for numbers must produce the same message.
    const json expected = fields(
        statsFromReports("s1", reports["send2"], VideoDirection::send, kNow, send1.counters));

    Report noTransport;
    for (const auto& e : reports["send2"]) {
        if (e.type != "transport") {
            noTransport.push_back(e);
        }
    }
    auto r = statsFromReports("s1", noTransport, VideoDirection::send, kNow, send1.counters);
    EXPECT_EQ(fields(r), expected);
    // The estimate is not part of the message, so comparing fields() would not notice if it were
    // lost or taken from the wrong pair.
    EXPECT_EQ(r.availableOutgoingBps, 285858);

    Report asText = reports["send2"];
    for (auto& e : asText) {
        // value refers into e.values, so the assignment rewrites the entry in place: 640 becomes
        // the string " 640 ". The spaces check that padding around a number is accepted too.
        for (auto& [key, value] : e.values.items()) {
            if (value.is_number()) {
                value = " " + value.dump() + " ";
            }
        }
    }
    EXPECT_EQ(fields(statsFromReports("s1", asText, VideoDirection::send, kNow, send1.counters)),
              expected);

    // The larger counters of send2 as if read a second before send1: the stream restarted.
    auto restarted =
        statsFromReports("s1", reports["send2"], VideoDirection::send, kNow, std::nullopt).counters;
    // The time has to move forward while the counters move back. With send2's own later timestamp
    // the interval would be negative, and the missing rates would prove nothing about the
    // counters.
    restarted.timestampUs = *send1.counters.timestampUs - 1'000'000;
    // Without the engine's own frame rate, one from the frames that went back would be
    // negative, then clamped into a false 0.
    Report noRate = reports["send1"];
    for (auto& e : noRate) {
        e.values.erase("framesPerSecond");
    }
    const auto back = statsFromReports("s1", noRate, VideoDirection::send, kNow, restarted);
    // The fields must be absent, not 0: a zero would claim a silent or loss-free stream where
    // nothing could be measured.
    EXPECT_EQ(back.stats.bitrateOutKbps, std::nullopt);
    EXPECT_EQ(back.stats.lossPct, std::nullopt);
    EXPECT_EQ(back.stats.fps, std::nullopt);
}

#ifdef LUMORA_GST_STATS
// webrtcbin's recorded replies (one per side) as the GStreamer engine's getStats hands
// them over: translated, with the pipeline's figures the engine adds.
Report gstReport(const std::string& file, const rtc::gst::StatsExtras& extras) {
    const auto path = std::filesystem::path(LUMORA_SOURCE_DIR) / "tests/fixtures/stats" / file;
    std::ifstream in(path);
    // The recording wraps the entries in a "report" member; at() throws if it is absent, so a
    // wrong fixture cannot pass as an empty report.
    return rtc::gst::translateStats(json::parse(in).at("report"), extras);
}

// Finds the first video entry of a type and throws if there is none. The result refers into the
// given report, which must outlive it, so do not pass a temporary and keep the reference.
const rtc::StatsReport& ofType(const Report& report, const std::string& type) {
    const auto it = std::find_if(report.begin(), report.end(), [&](const auto& e) {
        return e.type == type && e.values.value("kind", "") == "video";
    });
    if (it == report.end()) {
        throw std::runtime_error("no " + type);
    }
    return *it;
}

// Both recorded sides with the pipeline figures the engine adds. Send: the round trip
// is the remote inbound report's 2.38 ms, no congestion feedback was recorded so there
// is no bandwidth estimate. Receive: no remote inbound report, so no round trip. The
// rates come from the same entry read that much report time earlier with fewer bytes
// and packets and the same loss.
TEST(StatsFromReports, GStreamerReportsOfBothSides) {
    rtc::gst::StatsExtras send;
    // The frame rate and size expected in the first send message, 15 fps at 640 by 360, are the
    // ones set here; the receive message likewise takes 14 fps at 320 by 240 from its extras.
    send.senders.push_back({.framesEncoded = 42,
                            .totalEncodeTimeS = 0.25,
                            .framesPerSecond = 15,
                            .frameWidth = 640,
                            .frameHeight = 360,
                            .encoderImplementation = "vp8enc",
                            .mimeType = "video/VP8"});
    send.wallClockOffsetUs = 1'700'000'000'000'000;
    rtc::gst::StatsExtras receive;
    receive.receivers.push_back({.framesDecoded = 30,
                                 .frameWidth = 320,
                                 .frameHeight = 240,
                                 .framesPerSecond = 14,
                                 .mimeType = "video/VP8"});

    // bytes and packets are the totals expected in the first reading's counters. The earlier and
    // fewer members say how far to wind those back to make up a previous reading, and rateKey with
    // kbps is the rate that must follow. extras is a reference, so send and receive have to
    // outlive the table.
    struct Case {
        const char* file;
        VideoDirection direction;
        const rtc::gst::StatsExtras& extras;
        const char* first;  // the message of the first reading
        double bytes, packets;
        double earlierS, fewerBytes, fewerPackets;
        const char* rateKey;
        int kbps;
    };
    // Send: 1250 bytes in 1 s are 10,000 bit/s, so 10 kbit/s. Receive: 3000 bytes in 2 s are
    // 24,000 bits, so 12 kbit/s.
    const std::vector<Case> cases = {
        {"gst-send.json", VideoDirection::send, send,
         R"({"rttMs":2,"fps":15.0,"width":640,"height":360,"path":"direct"})", 4587, 11, 1, 1250, 5,
         "bitrateOutKbps", 10},
        {"gst-receive.json", VideoDirection::receive, receive,
         R"({"fps":14.0,"width":320,"height":240,"path":"direct"})", 3016, 17, 2, 3000, 16,
         "bitrateInKbps", 12},
    };
    for (const auto& c : cases) {
        const Report report = gstReport(c.file, c.extras);
        const bool sending = c.direction == VideoDirection::send;
        auto first = statsFromReports("s", report, c.direction, kNow, std::nullopt);
        json expected = json::parse(c.first);
        expected["type"] = "session.stats";
        expected["sessionId"] = "s";
        EXPECT_EQ(fields(first), expected) << c.file;
        if (sending) {
            EXPECT_EQ(first.availableOutgoingBps, std::nullopt);
        }
        // The id is looked up in the translated report, not written out, so the check holds
        // whatever ids the recording uses.
        EXPECT_EQ(first.counters.reportId,
                  ofType(report, sending ? "outbound-rtp" : "inbound-rtp").id)
            << c.file;
        EXPECT_EQ(first.counters.bytes, c.bytes) << c.file;
        EXPECT_EQ(first.counters.packets, c.packets) << c.file;
        EXPECT_EQ(first.counters.lost, 0) << c.file;

        // Only the copy is wound back; the second call reads the same report again. The
        // dereferences below rely on the first reading having set its time, bytes and packets.
        StatsCounters earlier = first.counters;
        *earlier.timestampUs -= c.earlierS * 1'000'000;
        *earlier.bytes -= c.fewerBytes;
        *earlier.packets -= c.fewerPackets;
        // This must follow the subtraction above: packetsAtReport then becomes 11 - 5 = 6, so the
        // loss is 0 lost out of 5 sent.
        if (sending) {  // the earlier reading saw the receiver report before this one
            earlier.remoteReport = "older";
            earlier.packetsAtReport = earlier.packets;
            earlier.lostAtReport = earlier.lost;
        }
        auto rates = fields(statsFromReports("s", report, c.direction, kNow, earlier));
        // rates is deliberately not const: indexing a missing key yields null, which differs from
        // the number, so an absent rate shows up as a plain mismatch.
        EXPECT_EQ(rates[c.rateKey], c.kbps) << c.file;
        EXPECT_EQ(rates["lossPct"], 0.0) << c.file;
    }
}
#endif

// Builds one report entry by hand. A ts of 0 stands for an engine that gives no report time, in
// which case the interval comes from the call times.
rtc::StatsReport entry(std::string id, std::string type, json values, std::int64_t ts = 0) {
    return rtc::StatsReport{std::move(id), std::move(type), ts, std::move(values)};
}

// Lays out the chain a reader has to follow by id: the transport names pair P, and P names
// candidates L and R, whose types decide the path. The round trip is in seconds, so 0.0214 reads
// as 21 ms.
Report withPair(const std::string& localType, const std::string& remoteType) {
    return {entry("T", "transport", {{"selectedCandidatePairId", "P"}}),
            entry("P", "candidate-pair",
                  {{"localCandidateId", "L"},
                   {"remoteCandidateId", "R"},
                   {"currentRoundTripTime", 0.0214}}),
            entry("L", "local-candidate", {{"candidateType", localType}}),
            entry("R", "remote-candidate", {{"candidateType", remoteType}})};
}

TEST(StatsFromReports, CandidatePairRoundTripAndPath) {
    struct Case {
        const char* name;
        Report report;
        VideoDirection direction;
        json expected;  // the message fields but type and sessionId
    };
    const json none = json::object();
    // One relay candidate is enough to make the path "relay", and candidates without a pair give
    // no path. 0.0425 s is 42.5 ms and rounds up to 43. Where two pairs compete, the wrong one
    // comes first with a round trip of 1 s, so picking it would show as 1000 instead of 100 or
    // 200.
    const std::vector<Case> cases = {
        {"relay and host",
         withPair("relay", "host"),
         VideoDirection::receive,
         {{"rttMs", 21}, {"path", "relay"}}},
        {"two non-relay",
         withPair("srflx", "host"),
         VideoDirection::receive,
         {{"rttMs", 21}, {"path", "direct"}}},
        {"no pair at all",
         {entry("C", "local-candidate", {{"candidateType", "relay"}})},
         VideoDirection::receive,
         none},
        {"no pair, remote inbound round trip (send)",
         {entry("O", "outbound-rtp", {{"kind", "video"}}),
          entry("RI", "remote-inbound-rtp",
                {{"mediaType", "video"}, {"localId", "O"}, {"roundTripTime", 0.0425}})},
         VideoDirection::send,
         {{"rttMs", 43}}},
        {"pair marked selected, candidates unknown",
         {entry("P1", "candidate-pair", {{"currentRoundTripTime", 1}}),
          entry("P2", "candidate-pair", {{"selected", true}, {"currentRoundTripTime", 0.1}})},
         VideoDirection::send,
         {{"rttMs", 100}}},
        {"nominated pair must have succeeded",
         {entry("P1", "candidate-pair",
                {{"nominated", true}, {"state", "in-progress"}, {"currentRoundTripTime", 1}}),
          entry("P2", "candidate-pair",
                {{"nominated", true}, {"state", "succeeded"}, {"currentRoundTripTime", 0.2}})},
         VideoDirection::send,
         {{"rttMs", 200}}},
        {"75 s round trip is capped",
         {entry("P", "candidate-pair", {{"selected", true}, {"currentRoundTripTime", 75}})},
         VideoDirection::send,
         {{"rttMs", 60000}}},
        {"negative round trip is dropped",
         {entry("P", "candidate-pair", {{"selected", true}, {"currentRoundTripTime", -0.5}})},
         VideoDirection::send,
         none},
    };
    for (const auto& c : cases) {
        auto r = statsFromReports("s", c.report, c.direction, kNow, std::nullopt);
        json expected = c.expected;
        expected["type"] = "session.stats";
        expected["sessionId"] = "s";
        EXPECT_EQ(fields(r), expected) << c.name;
    }
}

// One video RTP entry of the direction, with the given values.
Report rtp(VideoDirection d, json values, std::string id = "V", std::int64_t ts = 0) {
    // values is a by-value copy, so adding the kind here leaves the caller's object alone.
    values["kind"] = "video";
    return {entry(std::move(id), d == VideoDirection::receive ? "inbound-rtp" : "outbound-rtp",
                  std::move(values), ts)};
}

TEST(StatsFromReports, RatesAndLossAcrossTwoCalls) {
    using D = VideoDirection;
    // Two reports read one after the other. callGap is the time between the calls, kept apart from
    // the timestamps inside the reports so that a row can show which of the two sets the interval.
    struct Case {
        const char* name;
        D direction;
        Report before;
        Report after;
        core::Duration callGap;
        json expected;
    };
    const auto ms = [](int n) { return std::chrono::milliseconds(n); };
    // Received packets do not include the lost ones, so 1 lost and 2 received is 1 of 3, 33.33 %;
    // sent packets do, so 1 lost of 2 sent is 50 %. 250,000 bytes over 2 s of report time are 1000
    // kbit/s, where the 9 s call gap would give about 222. 125,000 bytes over a 0.5 s call gap are
    // 2000 kbit/s.
    const std::vector<Case> cases = {
        {"1 lost, 2 received",
         D::receive,
         rtp(D::receive, {{"packetsLost", 0}, {"packetsReceived", 0}}, "V", 1'000'000),
         rtp(D::receive, {{"packetsLost", 1}, {"packetsReceived", 2}}, "V", 2'000'000),
         ms(0),
         {{"lossPct", 33.33}}},
        {"1 lost, 2 sent",
         D::send,
         {entry("O", "outbound-rtp", {{"kind", "video"}, {"packetsSent", 0}, {"remoteId", "X"}}, 1),
          entry("X", "remote-inbound-rtp", {{"packetsLost", 0}})},
         {entry("O", "outbound-rtp", {{"kind", "video"}, {"packetsSent", 2}, {"remoteId", "X"}}, 2),
          entry("X", "remote-inbound-rtp", {{"packetsLost", 1}})},
         ms(0),
         {{"lossPct", 50.0}}},
        {"report time gives the interval",
         D::send,
         rtp(D::send, {{"bytesSent", 0}, {"framesEncoded", 0}}, "V", 1'000'000),
         rtp(D::send, {{"bytesSent", 250'000}, {"framesEncoded", 30}}, "V", 3'000'000),
         ms(9000),
         {{"bitrateOutKbps", 1000}, {"fps", 15.0}}},
        {"no report time: call time gives the interval",
         D::receive,
         rtp(D::receive, {{"bytesReceived", 0}}),
         rtp(D::receive, {{"bytesReceived", 125'000}}),
         ms(500),
         {{"bitrateInKbps", 2000}}},
        {"counter went back",
         D::send,
         rtp(D::send, {{"bytesSent", 5000}, {"framesPerSecond", 9}}),
         rtp(D::send, {{"bytesSent", 100}, {"framesPerSecond", 9}}),
         ms(1000),
         {{"fps", 9.0}}},
        {"entry id changed", D::send, rtp(D::send, {{"bytesSent", 0}, {"packetsSent", 0}}, "A"),
         rtp(D::send, {{"bytesSent", 900}, {"packetsSent", 9}}, "B"), ms(1000), json::object()},
        {"no time passed", D::receive, rtp(D::receive, {{"bytesReceived", 0}}),
         rtp(D::receive, {{"bytesReceived", 900}}), ms(0), json::object()},
        {"bitrate and loss are bounded",
         D::send,
         {entry("O", "outbound-rtp", {{"kind", "video"}, {"packetsSent", 0}, {"bytesSent", 0}}),
          entry("X", "remote-inbound-rtp", {{"kind", "video"}, {"packetsLost", 0}})},
         {entry("O", "outbound-rtp",
                {{"kind", "video"}, {"packetsSent", 2}, {"bytesSent", 200'000'000}}),
          entry("X", "remote-inbound-rtp", {{"kind", "video"}, {"packetsLost", 5}})},
         ms(1000),
         {{"lossPct", 100.0}, {"bitrateOutKbps", 1'000'000}}},
    };
    // In the bounded row, 200,000,000 bytes in 1 s would be 1,600,000 kbit/s and is cut to
    // 1,000,000, while 5 lost of 2 sent would be 250 % and is cut to 100.
    for (const auto& c : cases) {
        auto first = statsFromReports("s", c.before, c.direction, kNow, std::nullopt);
        // A first reading has no rates even when its totals are not zero, such as the 5000 bytes
        // of the row whose counter goes back.
        EXPECT_EQ(first.stats.bitrateInKbps, std::nullopt) << c.name;
        EXPECT_EQ(first.stats.bitrateOutKbps, std::nullopt) << c.name;
        EXPECT_EQ(first.stats.lossPct, std::nullopt) << c.name;
        auto second = statsFromReports("s", c.after, c.direction, kNow + c.callGap, first.counters);
        json expected = c.expected;
        expected["type"] = "session.stats";
        expected["sessionId"] = "s";
        EXPECT_EQ(fields(second), expected) << c.name;
    }
}

TEST(StatsFromReports, NumbersWrittenAsTextAndOddValues) {
    using D = VideoDirection;
    // Text counts as a number only if all of it is one, apart from spaces: "12abc" is not read as
    // 12, true is not 1 and "nan" is refused. A height of 20000 is cut to 16384.
    auto r = statsFromReports("s",
                              rtp(D::receive, {{"framesPerSecond", " 29.97 "},
                                               {"frameWidth", "2560"},
                                               {"frameHeight", 20000},
                                               {"bytesReceived", "12abc"},
                                               {"packetsReceived", true},
                                               {"packetsLost", "nan"}}),
                              D::receive, kNow, std::nullopt);
    EXPECT_EQ(r.stats.fps, 30.0);
    EXPECT_EQ(r.stats.width, 2560);
    EXPECT_EQ(r.stats.height, 16384);
    // Unreadable counters stay unset. Stored as 0, they would make the next reading count the
    // stream's whole total as new.
    EXPECT_EQ(r.counters.bytes, std::nullopt);
    EXPECT_EQ(r.counters.packets, std::nullopt);
    EXPECT_EQ(r.counters.lost, std::nullopt);

    // Figures far beyond any integer are capped like any other too-large figure.
    Report huge = {
        entry("P", "candidate-pair", {{"selected", true}, {"currentRoundTripTime", 1e30}}),
        entry("V", "inbound-rtp", {{"kind", "video"}, {"frameWidth", "1e30"}, {"bytesReceived", 0}},
              1)};
    auto before = statsFromReports("s", huge, D::receive, kNow, std::nullopt);
    // The same id with a time one microsecond later keeps the two readings comparable, so a rate
    // is really computed from 1e300 bytes.
    huge[1] = entry("V", "inbound-rtp",
                    {{"kind", "video"}, {"frameWidth", "1e30"}, {"bytesReceived", 1e300}}, 2);
    auto capped = statsFromReports("s", huge, D::receive, kNow, before.counters);
    // Converting a double beyond an integer's range is undefined in C++, so these caps come out
    // dependably only if the limit is applied before the conversion.
    EXPECT_EQ(capped.stats.rttMs, 60000);
    EXPECT_EQ(capped.stats.width, 16384);
    EXPECT_EQ(capped.stats.bitrateInKbps, 1'000'000);

    // Remote (isRemote) and audio entries are not the video entry; "mediaType" stands in
    // for a missing "kind".
    Report mixed = {
        entry("A", "inbound-rtp", {{"kind", "audio"}, {"frameWidth", 1}}),
        entry("R", "inbound-rtp", {{"kind", "video"}, {"isRemote", true}, {"frameWidth", 2}}),
        entry("V", "inbound-rtp", {{"mediaType", "video"}, {"frameWidth", 3}})};
    // The width tells which entry was read: 1 is the audio one, 2 the remote one. Both stand
    // before the right one, so taking the first inbound-rtp entry would fail.
    EXPECT_EQ(statsFromReports("s", mixed, D::receive, kNow, std::nullopt).stats.width, 3);

    // A value that is not a JSON object, an unknown type, nothing at all.
    Report odd = {entry("V", "inbound-rtp", json::array({1, 2})), entry("Z", "zebra", 5)};
    // Looking up a key with at() or value() throws on a JSON array or number, so this also checks
    // that such entries are passed over without an exception.
    EXPECT_EQ(fields(statsFromReports("s", odd, D::receive, kNow, std::nullopt)),
              json::parse(R"({"type":"session.stats","sessionId":"s"})"));
    EXPECT_EQ(fields(statsFromReports("s", {}, D::send, kNow, std::nullopt)),
              json::parse(R"({"type":"session.stats","sessionId":"s"})"));
}

}  // namespace
}  // namespace lumora::quality
