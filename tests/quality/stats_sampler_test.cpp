// The sampler on a fake clock and the fake engine: baseline, 10-second ticks with rates,
// one sample at a time, stop or destruction during a slow report, logged failures.
#include <gtest/gtest.h>

#include "app/quality/stats_sampler.h"
#include "core/fake_clock.h"
#include "core/log.h"
#include "rtc/fake/fake_engine.h"
#include "tests/testkit/task_wait.h"

namespace lumora::quality {
namespace {

using namespace std::chrono_literals;
using rtc::fake::Op;

struct SamplerTest : ::testing::Test {
    core::FakeClock clock;
    rtc::fake::FakeEngine engine;
    std::shared_ptr<rtc::fake::FakePeerConnection> pc =
        std::dynamic_pointer_cast<rtc::fake::FakePeerConnection>(
            testkit::waitOrThrow(engine.createPeerConnection({})));
    std::vector<nlohmann::json> sent;
    std::int64_t bytes = 0;

    std::unique_ptr<StatsSampler> make() {
        return std::make_unique<StatsSampler>(
            clock, "s1", VideoDirection::send, [this] { return pc->getStats(); },
            [this](const protocol::ProtocolMessage& m) {
                sent.push_back(nlohmann::json::parse(m.toJson().dump()));
                return false;  // a link that is down changes nothing here
            });
    }
    // The next report: 125,000 more bytes than the last, no report timestamps.
    void nextReport() {
        bytes += 125'000;
        pc->setStats({{"V", "outbound-rtp", 0, {{"kind", "video"}, {"bytesSent", bytes}}}});
    }
};

TEST_F(SamplerTest, BaselineIsNotSentThenEveryTenSecondsWithRates) {
    auto sampler = make();
    nextReport();
    sampler->start();
    EXPECT_EQ(pc->statsCalls(), 1);
    EXPECT_TRUE(sent.empty());
    nextReport();
    clock.advance(10s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], nlohmann::json::parse(
                           R"({"type":"session.stats","sessionId":"s1","bitrateOutKbps":100})"));
    clock.advance(9s);
    EXPECT_EQ(sent.size(), 1u);
    nextReport();
    clock.advance(1s);
    EXPECT_EQ(sent.size(), 2u);

    // A restart forgets the counters: its baseline is taken again, not sent.
    sampler->start();
    EXPECT_EQ(pc->statsCalls(), 4);
    EXPECT_EQ(sent.size(), 2u);
    nextReport();
    clock.advance(10s);
    EXPECT_EQ(sent.back()["bitrateOutKbps"], 100);
    sampler->stop();
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(SamplerTest, OneSampleAtATimeAndStopDropsTheOneWaiting) {
    auto sampler = make();
    sampler->start();
    engine.setHold(Op::GetStats, true);
    clock.advance(10s);
    clock.advance(10s);  // the first tick still waits: this one does nothing
    EXPECT_EQ(pc->statsCalls(), 2);
    engine.releaseHeld();
    EXPECT_EQ(sent.size(), 1u);

    clock.advance(10s);
    sampler->stop();
    engine.releaseHeld();
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(SamplerTest, ASampleFromBeforeARestartIsDropped) {
    auto sampler = make();
    nextReport();
    sampler->start();
    engine.setHold(Op::GetStats, true);
    clock.advance(10s);  // a tick waits on the engine
    sampler->start();    // its own baseline finds that one still running
    engine.setHold(false);
    nextReport();
    engine.releaseHeld();
    EXPECT_TRUE(sent.empty());

    // The restarted sampler has no counters from before: its first sample has no rate.
    nextReport();
    clock.advance(10s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].contains("bitrateOutKbps"));
}

TEST_F(SamplerTest, ADestroyedSamplerIgnoresALateReport) {
    auto sampler = make();
    sampler->start();
    engine.setHold(Op::GetStats, true);
    clock.advance(10s);
    sampler.reset();
    engine.releaseHeld();
    EXPECT_TRUE(sent.empty());
}

TEST_F(SamplerTest, AFailedReportIsLoggedAndTheNextTickGoesOn) {
    core::LogCapture log;
    auto sampler = make();
    sampler->start();
    engine.failNext(Op::GetStats, "engine gone");
    clock.advance(10s);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[stats] s1: engine gone"}));
    EXPECT_TRUE(sent.empty());
    clock.advance(10s);
    EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace lumora::quality
