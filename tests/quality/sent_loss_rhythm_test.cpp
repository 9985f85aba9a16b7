// Sent loss as the device's screen policy sees it: one reading a second, but receiver
// reports only every few seconds (seen on GStreamer: at 0 s, 4.7 s and 11.2 s).
#include <gtest/gtest.h>

#include "app/device/screen_policy.h"
#include "app/quality/stats_from_reports.h"

namespace lumora::quality {
namespace {

using nlohmann::json;

const core::WallTime kStart = core::WallTime{} + std::chrono::hours(24 * 365 * 56);

// 100 packets a second leave; the receiver reports `lossShare` of what it expected since its
// previous report, at the given times.
struct Link {
    std::vector<double> reportTimes;
    std::function<double(double)> lossShare;  // by report time

    std::vector<rtc::StatsReport> at(double t) const {
        double lost = 0, last = 0, rtt = 0.020;
        int reports = 0;
        for (double r : reportTimes) {
            if (r > t)
                break;
            lost += (r - last) * 100 * lossShare(r);
            last = r;
            rtt += 0.001;  // every report measures its own round trip
            ++reports;
        }
        std::vector<rtc::StatsReport> out;
        const auto us = static_cast<std::int64_t>(t * 1e6) + 1;
        out.push_back({"out", "outbound-rtp", us,
                       json{{"kind", "video"}, {"packetsSent", 100 * t}, {"bytesSent", 1e5 * t}}});
        if (reports > 0) {
            out.push_back({"rin", "remote-inbound-rtp", us,
                           json{{"kind", "video"},
                                {"localId", "out"},
                                {"packetsLost", std::round(lost)},
                                {"roundTripTime", rtt}}});
        }
        return out;
    }
};

struct Readings {
    std::vector<std::optional<double>> loss;  // per second from 0
    std::vector<device::ScreenProfile> profile;
};

Readings readEverySecond(const Link& link, int seconds) {
    Readings run;
    device::ScreenPolicy policy;
    std::optional<StatsCounters> previous;
    for (int t = 0; t <= seconds; ++t) {
        auto r = statsFromReports("", link.at(t), VideoDirection::send,
                                  kStart + std::chrono::seconds(t), previous);
        previous = r.counters;
        run.loss.push_back(r.stats.lossPct);
        run.profile.push_back(policy.update(std::nullopt, r.stats.lossPct, r.stats.rttMs));
    }
    return run;
}

TEST(SentLossRhythm, TenPercentLossBetweenSparseReportsLowersTheProfile) {
    const Link link{{0, 4.7, 11.2, 16.1}, [](double) { return 0.10; }};
    const Readings run = readEverySecond(link, 17);
    // No figure before a second report; then the report's share stands until the next one.
    for (int t = 0; t <= 4; ++t) EXPECT_EQ(run.loss[t], std::nullopt) << t;
    for (int t = 5; t <= 17; ++t) {
        ASSERT_TRUE(run.loss[t]) << t;
        EXPECT_NEAR(*run.loss[t], 10, 2.5) << t;  // sent packets are counted by whole seconds
    }
    EXPECT_EQ(run.profile[5], device::ScreenProfile::normal);
    EXPECT_EQ(run.profile[6], device::ScreenProfile::weak);
}

TEST(SentLossRhythm, ACleanReportEndsTheLossAndTheProfileComesBack) {
    const Link link{{0, 2.3, 4.7, 7.0, 11.2, 13.5, 16.1, 18.4, 21.0},
                    [](double r) { return r < 5 ? 0.10 : 0.0; }};
    const Readings run = readEverySecond(link, 21);
    EXPECT_EQ(run.profile[4], device::ScreenProfile::weak);
    ASSERT_TRUE(run.loss[8]);
    EXPECT_EQ(*run.loss[8], 0);  // the report at 7.0 s covers clean seconds only
    EXPECT_EQ(run.profile[10], device::ScreenProfile::limited);
    EXPECT_EQ(run.profile[13], device::ScreenProfile::normal);
}

TEST(SentLossRhythm, ACounterThatWentBackGivesNoLossUntilTheNextReport) {
    std::optional<StatsCounters> previous;
    auto read = [&](double sent, double lost, double rtt) {
        std::vector<rtc::StatsReport> report = {
            {"out", "outbound-rtp", 0, json{{"kind", "video"}, {"packetsSent", sent}}},
            {"rin", "remote-inbound-rtp", 0,
             json{{"kind", "video"}, {"packetsLost", lost}, {"roundTripTime", rtt}}}};
        auto r = statsFromReports("", report, VideoDirection::send, kStart, previous);
        previous = r.counters;
        return r.stats.lossPct;
    };
    read(0, 0, 0.01);
    EXPECT_EQ(read(100, 20, 0.02), 20);
    EXPECT_EQ(read(150, 20, 0.02), 20);           // same report: its figure stands
    EXPECT_EQ(read(200, 5, 0.03), std::nullopt);  // the receiver restarted its count
    EXPECT_EQ(read(300, 10, 0.04), 5);
}

}  // namespace
}  // namespace lumora::quality
