// Sender parameters acting on the live encoder, rate limiter and scaler of a webrtcbin peer.
#include "rtc/gst/gst_rtp_sender.h"
#include "gst_test_peers.h"

namespace lumora::rtc::gst::testing {
namespace {

// Running totals, not rates: one sample means little alone, and measure() subtracts two. Doubles
// keep the later division fractional.
struct Sample {
    double bytes = 0;
    double frames = 0;
};

// Takes the first outbound video report. A missing report or key counts as zero instead of
// throwing, so a peer that sends nothing measures as a rate of zero.
Sample outbound(Peer& peer) {
    for (const auto& r : QCoro::waitFor(peer.pc->getStats())) {
        if (r.type == "outbound-rtp" && r.values.value("kind", "") == "video") {
            return {r.values.value("bytesSent", 0.0), r.values.value("framesEncoded", 0.0)};
        }
    }
    return {};
}

// Bit rate and frame rate the sender produced over `ms`.
std::pair<double, double> measure(Peer& peer, int ms) {
    const Sample a = outbound(peer);
    runFor(ms);
    const Sample b = outbound(peer);
    // The factor 8000 turns bytes into bits and milliseconds into seconds: 250,000 bytes over 2000
    // ms is 1,000,000 bit/s, and 30 frames over 2000 ms is 15 fps. The divisor is the requested
    // time, not the elapsed time, so callers compare against loose bounds.
    return {(b.bytes - a.bytes) * 8000.0 / ms, (b.frames - a.frames) * 1000.0 / ms};
}

// Builds parameters with a single encoding. An empty optional leaves that limit unset, which
// differs from passing zero.
RtpParameters limits(std::optional<int> bitrate, std::optional<double> fps,
                     std::optional<double> scale) {
    RtpParameters p;
    p.degradationPreference = "maintain-resolution";
    RtpEncodingParameters e;
    e.maxBitrate = bitrate;
    e.maxFramerate = fps;
    e.scaleResolutionDownBy = scale;
    p.encodings.push_back(e);
    return p;
}

// Measures an unrestricted baseline first, then applies limits to the same running sender, so the
// comparison does not depend on the absolute speed of the encoder alone.
TEST(GstRtpSender, LimitsLowerTheMeasuredRatesAndTheReceivedSize) {
    LoopbackPeers peers;
    // Bars scrolling fast keep the encoder at its target (noise would overshoot any target,
    // a still picture never reach it), so a lower target shows in the bytes.
    auto track = peers.engine.createSourceTrack(
        "videotestsrc is-live=true pattern=smpte horizontal-speed=20 ! "
        "video/x-raw,width=1280,height=720",
        15);
    peers.negotiate(track);
    ASSERT_TRUE(peers.waitConnected());
    ASSERT_TRUE(
        waitUntil([&] { return peers.answerer.renderer->videoSize() == QSize(1280, 720); }));
    // Full-size video has arrived by now; the extra second keeps start-up out of the baseline.
    runFor(1000);
    const auto [bitrateBefore, fpsBefore] = measure(peers.offerer, 2000);
    EXPECT_GT(fpsBefore, 11.0);
    // The baseline must lie well above the 900,000 limit set next, or the later drop would prove
    // nothing.
    EXPECT_GT(bitrateBefore, 1'400'000.0);

    ASSERT_TRUE(QCoro::waitFor(peers.sender->setParameters(limits(900'000, 6.0, std::nullopt))));
    const RtpParameters applied = peers.sender->parameters();
    EXPECT_EQ(applied.degradationPreference, "maintain-resolution");
    EXPECT_EQ(applied.encodings.at(0).maxBitrate, 900'000);
    EXPECT_EQ(applied.encodings.at(0).maxFramerate, 6.0);
    // Lets the encoder settle on the new limits, so the measuring window holds no output made
    // under the old ones.
    runFor(1500);
    const auto [bitrateAfter, fpsAfter] = measure(peers.offerer, 2000);
    EXPECT_LT(bitrateAfter, 1'100'000.0);
    // The relative bound matters when the baseline is low: at 1,400,000 it demands less than
    // 1,050,000, which is stricter than the absolute bound above.
    EXPECT_LT(bitrateAfter, bitrateBefore * 0.75);
    EXPECT_LT(fpsAfter, 7.5);
    // The lower bound catches a sender that stalls, which the upper bound alone would accept.
    EXPECT_GT(fpsAfter, 4.0);

    // The bit rate and frame rate are passed again because the call takes a whole parameter set,
    // not a change to one field.
    ASSERT_TRUE(QCoro::waitFor(peers.sender->setParameters(limits(900'000, 6.0, 1.5))));
    EXPECT_NEAR(peers.sender->parameters().encodings.at(0).scaleResolutionDownBy.value_or(0), 1.5,
                0.01);
    // 720 / 1.5 is exactly 480, but 1280 / 1.5 is 853.33, and the expected width is the next even
    // number, 854.
    ASSERT_TRUE(waitUntil([&] { return peers.answerer.renderer->videoSize() == QSize(854, 480); }))
        << peers.answerer.renderer->videoSize().width();
}

// The handshake is written out step by step because the first refusal has to be seen before any
// answer exists.
TEST(GstRtpSender, RefusesWhatItCannotApplyAndKeepsWhatRuns) {
    LoopbackPeers peers;
    auto track = peers.engine.createTestPatternTrack(320, 240, 15);
    peers.sender = peers.offerer.pc->addTrack(track, nullptr);
    // Nothing to act on before the answer names the codec.
    EXPECT_FALSE(QCoro::waitFor(peers.sender->setParameters(limits(500'000, 10.0, std::nullopt))));
    // The encoding entry exists even before negotiation, since at(0) would throw otherwise; the
    // refused bit rate must not have been stored in it.
    EXPECT_EQ(peers.sender->parameters().encodings.at(0).maxBitrate, std::nullopt);

    peers.offerer.watchChannel(peers.offerer.pc->createDataChannel("control", {}));
    auto offer = QCoro::waitFor(peers.offerer.pc->createOffer());
    QCoro::waitFor(peers.offerer.pc->setLocalDescription(offer));
    QCoro::waitFor(peers.answerer.pc->setRemoteDescription(offer));
    // An answer can only be created once the offer is set as the remote description, so these
    // calls must keep their order.
    auto answer = QCoro::waitFor(peers.answerer.pc->createAnswer());
    QCoro::waitFor(peers.answerer.pc->setLocalDescription(answer));
    QCoro::waitFor(peers.offerer.pc->setRemoteDescription(answer));
    ASSERT_TRUE(peers.waitConnected());
    ASSERT_TRUE(QCoro::waitFor(peers.sender->setParameters(limits(500'000, 10.0, std::nullopt))));

    RtpParameters twoLayers = limits(300'000, 5.0, std::nullopt);
    twoLayers.encodings.push_back(twoLayers.encodings.front());
    RtpParameters unknownPreference = limits(300'000, 5.0, std::nullopt);
    unknownPreference.degradationPreference = "sometimes";
    // Each refused set has one fault: two encodings, an unknown preference, a negative bit rate, a
    // zero frame rate, or a scale below 1, which would enlarge the picture. Their other values
    // differ from the 500,000 and 10 in force, so a partly applied set would show.
    for (const RtpParameters& refused :
         {twoLayers, unknownPreference, limits(-1, 5.0, std::nullopt),
          limits(300'000, 0.0, std::nullopt), limits(300'000, 5.0, 0.5)}) {
        EXPECT_FALSE(QCoro::waitFor(peers.sender->setParameters(refused)));
        EXPECT_EQ(peers.sender->parameters().encodings.at(0).maxBitrate, 500'000);
        EXPECT_EQ(peers.sender->parameters().encodings.at(0).maxFramerate, 10.0);
    }
    // A frame rate above the capture rate runs at the capture rate.
    ASSERT_TRUE(QCoro::waitFor(peers.sender->setParameters(limits(500'000, 30.0, std::nullopt))));
    // The parameters report the value in effect, 15 from the track's capture rate, and not the 30
    // that was asked for.
    EXPECT_EQ(peers.sender->parameters().encodings.at(0).maxFramerate, 15.0);

    // After closing, the call fails with an RtcError, whereas unacceptable parameters on an open
    // connection only yield false.
    peers.offerer.pc->close();
    EXPECT_TRUE(
        failsWithRtcError(peers.sender->setParameters(limits(500'000, 10.0, std::nullopt))));
}

TEST(GstRtpSender, TheEncoderAimsBelowTheEstimateUnderTheRequestedCeiling) {
    LoopbackPeers peers;
    peers.negotiate(peers.engine.createTestPatternTrack(320, 240, 15));
    ASSERT_TRUE(peers.waitConnected());
    auto sender = std::dynamic_pointer_cast<GstRtpSender>(peers.sender);
    ASSERT_TRUE(sender);
    // One row: the requested ceiling, the estimate fed in, and the encoder target that must
    // result.
    struct Case {
        std::optional<int> maxBitrate;
        double estimate;
        int target;
    };
    // The target is 85% of the estimate in whole thousands: 1,234,567 gives 1,049,381 and so
    // 1,049,000. With 4,000,000 the share is 3,400,000, so the ceiling of 900,000 wins, or the
    // default if none is set. With 50,000 the share is 42,500 and is raised to the minimum, but a
    // ceiling of 80,000 still beats that minimum.
    for (const Case& c :
         {Case{2'000'000, 1'000'000, 850'000}, Case{2'000'000, 1'234'567, 1'049'000},
          Case{900'000, 4'000'000, 900'000},
          Case{std::nullopt, 4'000'000, GstRtpSender::kDefaultBitrate},
          Case{2'000'000, 50'000, GstRtpSender::kMinTargetBitrate}, Case{80'000, 50'000, 80'000}}) {
        ASSERT_TRUE(QCoro::waitFor(sender->setParameters(limits(c.maxBitrate, 10.0, 1.0))));
        sender->followEstimate(c.estimate);
        EXPECT_EQ(sender->figures().targetBitrate, c.target) << c.estimate;
        // Written again, the ceiling still leaves the encoder where the estimate put it.
        ASSERT_TRUE(QCoro::waitFor(sender->setParameters(sender->parameters())));
        EXPECT_EQ(sender->figures().targetBitrate, c.target) << c.estimate;
        // The parameters must keep returning the requested ceiling, not the computed target;
        // otherwise reading and writing them back would lower the ceiling for good.
        EXPECT_EQ(sender->parameters().encodings.at(0).maxBitrate, c.maxBitrate);
    }

    // The connection hands its own estimate over whenever statistics are read.
    ASSERT_TRUE(QCoro::waitFor(sender->setParameters(limits(30'000'000, 10.0, 1.0))));
    std::optional<double> available, target;
    // Reading the statistics is itself what passes the estimate on, so polling drives the
    // behaviour under test. Both values come from the same reading and are overwritten on each
    // pass, which keeps them a matching pair.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& r : QCoro::waitFor(peers.offerer.pc->getStats())) {
            if (r.type == "candidate-pair" && r.values.contains("availableOutgoingBitrate"))
                available = r.values["availableOutgoingBitrate"].get<double>();
            if (r.type == "outbound-rtp" && r.values.contains("targetBitrate"))
                target = r.values["targetBitrate"].get<double>();
        }
        return available.has_value();
    })) << "no congestion feedback reached the sender";
    ASSERT_TRUE(target);
    // The tolerance of 1000 bit/s covers the rounding of the target to whole thousands.
    EXPECT_NEAR(*target, GstRtpSender::kEstimateShare * *available, 1000.0);
    EXPECT_EQ(sender->parameters().encodings.at(0).maxBitrate, 30'000'000);
}

}  // namespace
}  // namespace lumora::rtc::gst::testing
