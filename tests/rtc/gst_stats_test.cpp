// Statistics of two live webrtcbin peers, in W3C names, completed from the pipeline.
#include <QDateTime>

#include "gst_test_peers.h"

namespace lumora::rtc::gst::testing {
namespace {

std::vector<StatsReport> stats(Peer& peer) {
    return QCoro::waitFor(peer.pc->getStats());
}

// The result points into the vector passed in, so that vector must outlive it; null means no
// match. The optional predicate narrows the search when several reports share a type.
const StatsReport* find(const std::vector<StatsReport>& reports, const std::string& type,
                        const std::function<bool(const StatsReport&)>& also = nullptr) {
    for (const auto& r : reports) {
        if (r.type == type && (!also || also(r)))
            return &r;
    }
    return nullptr;
}

TEST(GstStats, BothSidesCountBytesPacketsAndFramesAfterASecond) {
    LoopbackPeers peers;
    auto track = peers.engine.createTestPatternTrack(640, 360, 15);
    peers.negotiate(track);
    ASSERT_TRUE(peers.waitConnected());
    // At 15 fps this is about 22 frames, far above the 5 demanded below, so a slow start does not
    // fail the test.
    runFor(1500);
    // Both snapshots are kept in named variables because the pointers found below refer to their
    // elements.
    const auto sent = stats(peers.offerer);
    const auto received = stats(peers.answerer);

    const StatsReport* out =
        find(sent, "outbound-rtp", [](auto& r) { return r.values.value("kind", "") == "video"; });
    ASSERT_NE(out, nullptr);
    // The zero default makes a missing key fail the comparison like a zero counter, instead of
    // throwing.
    EXPECT_GT(out->values.value("bytesSent", 0), 0);
    EXPECT_GT(out->values.value("packetsSent", 0), 0);
    EXPECT_GT(out->values.value("framesEncoded", 0), 5);
    EXPECT_GT(out->values.value("framesPerSecond", 0.0), 5.0);
    EXPECT_GT(out->values.value("totalEncodeTime", 0.0), 0.0);
    EXPECT_EQ(out->values.value("frameWidth", 0), 640);
    EXPECT_EQ(out->values.value("frameHeight", 0), 360);
    // No codec preference was given, so the first one offered, VP8, is in use, and the codec
    // report reached through codecId must agree.
    EXPECT_EQ(out->values.value("encoderImplementation", ""), "vp8enc");
    const StatsReport* codec =
        find(sent, "codec", [&](auto& r) { return r.id == out->values.value("codecId", ""); });
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->values.value("mimeType", ""), "video/VP8");
    // webrtcbin's names never leak through.
    EXPECT_FALSE(out->values.contains("bytes-sent"));

    const StatsReport* in = find(received, "inbound-rtp",
                                 [](auto& r) { return r.values.value("kind", "") == "video"; });
    ASSERT_NE(in, nullptr);
    EXPECT_GT(in->values.value("bytesReceived", 0), 0);
    EXPECT_GT(in->values.value("packetsReceived", 0), 0);
    EXPECT_GT(in->values.value("framesDecoded", 0), 5);
    EXPECT_EQ(in->values.value("frameWidth", 0), 640);

    // Follows the references from transport to selected pair to local candidate. On both sides
    // each id must lead to a report in the same snapshot, so a broken link shows as a null
    // pointer.
    for (const auto* side : {&sent, &received}) {
        const StatsReport* transport = find(*side, "transport");
        ASSERT_NE(transport, nullptr);
        const std::string pairId = transport->values.value("selectedCandidatePairId", "");
        const StatsReport* pair =
            find(*side, "candidate-pair", [&](auto& r) { return r.id == pairId; });
        ASSERT_NE(pair, nullptr);
        EXPECT_TRUE(pair->values.value("selected", false));
        const std::string localId = pair->values.value("localCandidateId", "");
        const StatsReport* local =
            find(*side, "local-candidate", [&](auto& r) { return r.id == localId; });
        ASSERT_NE(local, nullptr);
        // Both peers run on this machine, so the chosen local candidate is a direct host address.
        EXPECT_EQ(local->values.value("candidateType", ""), "host");
        // Microseconds of wall time, as the application compares them with its clock.
        const auto nowUs = QDateTime::currentMSecsSinceEpoch() * 1000;
        // The tolerance is 5 seconds in microseconds: wide enough for a slow run, yet a timestamp
        // in milliseconds or on a clock counted from start-up would miss it by far.
        EXPECT_NEAR(static_cast<double>(pair->timestampUs), static_cast<double>(nowUs), 5e6);
    }
}

}  // namespace
}  // namespace lumora::rtc::gst::testing
