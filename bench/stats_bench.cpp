// statsFromReports on a 60-entry report shaped like a browser engine's send side, with
// the previous call's counters (the steady state: rates every second per session).
#include <benchmark/benchmark.h>

#include "app/quality/stats_from_reports.h"

namespace {

using lumora::rtc::StatsReport;
using nlohmann::json;

// The timestamp and the byte count are the only things that differ between two calls, so two
// reports made here read as two moments of one connection, with the same ids in the same order.
std::vector<StatsReport> sixtyEntries(std::int64_t ts, std::int64_t bytes) {
    std::vector<StatsReport> r;
    r.push_back(
        {"T01",
         "transport",
         ts,
         {{"selectedCandidatePairId", "CP3"}, {"bytesSent", bytes}, {"dtlsState", "connected"}}});
    // Six pairs, each with its own local and remote candidate, give 18 entries. Pair 3 alone is
    // nominated and carries the bytes, and it is the one T01 names as selected. Its remote
    // candidate is a relay, so a reader must follow the ids from transport to pair to candidate to
    // find the path in use.
    for (int i = 0; i < 6; ++i) {
        const bool chosen = i == 3;
        r.push_back({"CP" + std::to_string(i),
                     "candidate-pair",
                     ts,
                     {{"localCandidateId", "IL" + std::to_string(i)},
                      {"remoteCandidateId", "IR" + std::to_string(i)},
                      {"nominated", chosen},
                      {"state", chosen ? "succeeded" : "waiting"},
                      {"currentRoundTripTime", 0.06},
                      {"availableOutgoingBitrate", 2'850'000},
                      {"bytesSent", chosen ? bytes : 0}}});
        r.push_back({"IL" + std::to_string(i),
                     "local-candidate",
                     ts,
                     {{"candidateType", i % 2 ? "srflx" : "host"},
                      {"port", 50000 + i},
                      {"protocol", "udp"}}});
        r.push_back({"IR" + std::to_string(i),
                     "remote-candidate",
                     ts,
                     {{"candidateType", i == 3 ? "relay" : "host"},
                      {"port", 40000 + i},
                      {"protocol", "udp"}}});
    }
    r.push_back({"OT01A", "outbound-rtp", ts, {{"kind", "audio"}, {"bytesSent", 1000}}});
    r.push_back({"OT01V",
                 "outbound-rtp",
                 ts,
                 {{"kind", "video"},
                  {"bytesSent", bytes},
                  {"packetsSent", bytes / 1100},
                  {"framesEncoded", bytes / 20000},
                  {"framesPerSecond", 15},
                  {"frameWidth", 1920},
                  {"frameHeight", 1080},
                  {"remoteId", "RIV"},
                  {"qualityLimitationReason", "none"}}});
    r.push_back(
        {"RIV",
         "remote-inbound-rtp",
         ts,
         {{"kind", "video"}, {"packetsLost", 3}, {"localId", "OT01V"}, {"roundTripTime", 0.05}}});
    // The entries so far number 1 + 18 + 2 + 1 = 22, so 38 codecs fill the report up to 60. Taking
    // the id from the current size keeps each one distinct, from COT01_22 to COT01_59.
    while (r.size() < 60) {
        const auto n = std::to_string(r.size());
        r.push_back({"COT01_" + n,
                     "codec",
                     ts,
                     {{"mimeType", "video/VP8"},
                      {"payloadType", 96 + static_cast<int>(r.size())},
                      {"clockRate", 90000},
                      {"transportId", "T01"}}});
    }
    return r;
}

void BM_statsFromReports(benchmark::State& state) {
    using namespace lumora::quality;
    const auto now = lumora::core::WallTime{} + std::chrono::hours(500000);
    // Made once, outside the timed loop. Only its counters are used, as the base each timed call
    // takes its differences from.
    const auto before = statsFromReports("s", sixtyEntries(1'000'000, 4'000'000),
                                         VideoDirection::send, now, std::nullopt);
    // Against the first report this one is 500'000 bytes and 25 encoded frames further (225
    // against 200).
    const auto report = sixtyEntries(2'000'000, 4'500'000);
    for (auto _ : state) {
        auto reading = statsFromReports("s", report, VideoDirection::send,
                                        now + std::chrono::seconds(1), before.counters);
        // Using the results keeps the compiler from dropping the call whose time is measured.
        benchmark::DoNotOptimize(reading.counters.bytes);
        benchmark::DoNotOptimize(reading.stats.bitrateOutKbps);
    }
}
BENCHMARK(BM_statsFromReports);

}  // namespace
