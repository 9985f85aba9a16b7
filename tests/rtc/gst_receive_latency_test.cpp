// The receive jitter buffer's latency over time: short while clean, long enough for a
// retransmission while packets are lost, and short again once the loss has ended.
#include <gtest/gtest.h>

#include "rtc/gst/receive_latency.h"

namespace lumora::rtc::gst {
namespace {

constexpr std::int64_t kSecondUs = 1'000'000;

TEST(ReceiveLatency, FollowsTheLinkWhileLossIsSeenAndComesBackAfterIt) {
    ReceiveLatency latency(50);
    ReceiveFigures f{.frameIntervalMs = 67};
    std::int64_t now = 0;
    EXPECT_EQ(latency.update(f, now), 50u) << "clean link";
    f.lost = 3;
    EXPECT_EQ(latency.update(f, now += kSecondUs),
              67u + 2 * ReceiveLatency::kAssumedRoundTripMs + ReceiveLatency::kMarginMs)
        << "no round trip measured yet";
    f.rtxRequests = 2;
    f.rtxRoundTripMs = 30;
    EXPECT_EQ(latency.update(f, now += kSecondUs), 67u + 60 + ReceiveLatency::kMarginMs);
    // The round trip measured lower while the loss lasts: packets already asked for keep
    // their time.
    f.rtxRequests = 5;
    f.rtxRoundTripMs = 10;
    EXPECT_EQ(latency.update(f, now += kSecondUs), 147u);
    // No new loss: held for a while, then short again.
    EXPECT_EQ(latency.update(f, now += ReceiveLatency::kHoldUs - kSecondUs), 147u);
    EXPECT_EQ(latency.update(f, now += kSecondUs), 50u);
}

TEST(ReceiveLatency, StaysWithinItsBounds) {
    struct Case {
        unsigned frameMs, rttMs, want;
    };
    for (const Case c :
         {Case{1000, 400, ReceiveLatency::kMaxMs},
          Case{0, 1, ReceiveLatency::kDefaultFrameMs + 2 + ReceiveLatency::kMarginMs},
          Case{5, 1, 50}}) {
        SCOPED_TRACE(testing::Message() << c.frameMs << " ms frames, " << c.rttMs << " ms rtt");
        ReceiveLatency latency(50);
        latency.update({}, 0);
        EXPECT_EQ(
            latency.update({.lost = 1, .rtxRoundTripMs = c.rttMs, .frameIntervalMs = c.frameMs},
                           kSecondUs),
            c.want);
    }
}

TEST(ReceiveLatency, NoBufferingAskedForStaysNone) {
    ReceiveLatency latency(0);
    latency.update({}, 0);
    EXPECT_EQ(latency.update({.lost = 10, .rtxRoundTripMs = 100}, kSecondUs), 0u);
}

}  // namespace
}  // namespace lumora::rtc::gst
