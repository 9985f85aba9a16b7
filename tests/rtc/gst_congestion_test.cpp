// Transport-wide congestion feedback between two GStreamer ends, and the estimate made of it.
#include "gst_test_peers.h"
#include "rtc/gst/bandwidth_estimate.h"
#include "rtc/gst/twcc_sdp.h"

namespace lumora::rtc::gst::testing {
namespace {

const std::string kTwccLine = std::string("a=extmap:1 ") + kTwccUri;

TEST(GstCongestion, BothEndsNegotiateFeedbackAndTheSenderGetsAnEstimate) {
    LoopbackPeers peers;
    peers.negotiate(peers.engine.createTestPatternTrack(320, 240, 15));
    ASSERT_TRUE(peers.waitConnected());
    EXPECT_NE(peers.offerSdp.find(kTwccLine), std::string::npos);
    EXPECT_NE(peers.answerSdp.find(kTwccLine), std::string::npos);
    std::optional<double> available;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& r : QCoro::waitFor(peers.offerer.pc->getStats())) {
            if (r.type == "candidate-pair" && r.values.contains("availableOutgoingBitrate"))
                available = r.values["availableOutgoingBitrate"].get<double>();
        }
        return available.has_value();
    })) << "no congestion feedback reached the sender";
    EXPECT_GT(*available, 0);
}

TEST(TwccSdp, TheAnswerTakesTheOfferedExtensionOnlyWhereItIsMissing) {
    const std::string offer = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\n" + kTwccLine +
                              "\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n";
    const std::string bare =
        "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\n"
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n";
    const std::string added = answerWithTwcc(offer, bare);
    EXPECT_EQ(added, "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\n" + kTwccLine +
                         "\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n");
    EXPECT_EQ(answerWithTwcc(offer, added), added);  // already there: unchanged
    const std::string rejected = "v=0\r\nm=video 0 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\n";
    EXPECT_EQ(answerWithTwcc(offer, rejected), rejected);
    EXPECT_EQ(answerWithTwcc(bare, bare), bare);  // not offered: not answered
}

TEST(BandwidthEstimate, BacksOffUnderHeavyLossHoldsAWhileAndGrowsWhenClean) {
    BandwidthEstimate e;
    auto loss = [](double pct) { return nlohmann::json{{"packet-loss-pct", pct}}; };
    constexpr std::int64_t s = 1'000'000;
    EXPECT_EQ(e.update(nlohmann::json::object(), 0), std::nullopt);  // no feedback yet
    EXPECT_EQ(e.update(loss(0), 0), BandwidthEstimate::kInitialBps);
    // 50 % loss: down by a quarter; some loss holds it; clean feedback grows it only after
    // the hold that follows a back-off.
    EXPECT_DOUBLE_EQ(*e.update(loss(50), 1 * s), 3'000'000);
    EXPECT_DOUBLE_EQ(*e.update(loss(5), 2 * s), 3'000'000);
    EXPECT_DOUBLE_EQ(*e.update(loss(0), 10 * s), 3'000'000);
    EXPECT_DOUBLE_EQ(*e.update(loss(0), 21 * s), 3'000'000);
    EXPECT_NEAR(*e.update(loss(0), 22 * s), 3'150'000, 1);
    // Two readings in one second grow it by that second's share only.
    EXPECT_NEAR(*e.update(loss(0), 22 * s + s / 2), 3'150'000 * std::pow(1.05, 0.5), 1);
    for (int i = 0; i < 50; ++i) e.update(loss(100), (30 + i) * s);
    EXPECT_EQ(e.update(loss(100), 90 * s), BandwidthEstimate::kMinBps);
}

TEST(BandwidthEstimate, AFullLinkBringsItToWhatArrivesAndGrowthStopsHalfAboveThat) {
    BandwidthEstimate e;
    // spreadMs: arrivals further apart than departures, on average.
    auto feedback = [](double pct, double receivedBps, double spreadMs = 0) {
        return nlohmann::json{{"packet-loss-pct", pct},
                              {"bitrate-recv", receivedBps},
                              {"avg-delta-of-delta", spreadMs * 1e6}};
    };
    constexpr std::int64_t s = 1'000'000;
    e.update(feedback(0, 900'000), 0);
    // Heavy random loss: scaled down only, whatever arrived.
    EXPECT_DOUBLE_EQ(*e.update(feedback(20, 500'000), 1 * s), 3'600'000);
    // A queue spaces 1200-byte packets 9.6 ms apart at 1 Mbit/s: full, with or without loss.
    EXPECT_DOUBLE_EQ(*e.update(feedback(0, 970'000, 9), 2 * s), 970'000);
    EXPECT_DOUBLE_EQ(*e.update(feedback(40, 950'000, 9), 3 * s), 950'000);
    EXPECT_DOUBLE_EQ(*e.update(feedback(0, 900'000, 2), 4 * s), 950'000);  // not full: held
    // Growth resumes after the hold, up to half above what arrives; a sender using less
    // never lowers it.
    const std::int64_t after = 3 * s + BandwidthEstimate::kHoldAfterBackOffUs;
    EXPECT_NEAR(*e.update(feedback(0, 900'000), after + s), 950'000 * 1.05, 1);
    for (int i = 2; i < 10; ++i) e.update(feedback(0, 900'000), after + i * s);
    EXPECT_DOUBLE_EQ(*e.update(feedback(0, 900'000), after + 10 * s), 1'350'000);
    EXPECT_DOUBLE_EQ(*e.update(feedback(0, 100'000), after + 11 * s), 1'350'000);
}

}  // namespace
}  // namespace lumora::rtc::gst::testing
