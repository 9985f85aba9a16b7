// Our sender and receiver with the media crossing a lossy link (a forwarder in front of coturn,
// relay-only ICE): lost packets are asked for and resent, a picture that still breaks is
// repaired by a key frame on request, so the receiver keeps decoding.
#include "gst_test_peers.h"
#include "rtc/gst/gst_peer_connection.h"
#include "tests/testkit/lossy_link.h"
#include "tests/testkit/turn_relay.h"

namespace lumora::rtc::gst::testing {
namespace {

struct LossRig {
    testkit::TurnRelay turn;
    std::unique_ptr<testkit::LossyLink> link;
    std::unique_ptr<LoopbackPeers> peers;
    std::vector<qint64> frameTimes;  // ms since the first picture, each decoded frame
    QElapsedTimer since;

    // Empty when the picture arrives, else why not.
    std::string start(const std::string& encoding) {
        if (!turn.running())
            return "turnserver did not start";
        link = std::make_unique<testkit::LossyLink>(turn.ip(), turn.port());
        peers = std::make_unique<LoopbackPeers>(turn.relayOnly(link->port()));
        // Coarse noise: every frame spans several packets, so most losses hit a frame that
        // later ones build on.
        peers->negotiate(
            peers->engine.createSourceTrack(
                "videotestsrc is-live=true pattern=snow ! video/x-raw,width=160,height=90 ! "
                "videoscale method=nearest-neighbour ! video/x-raw,width=1280,height=720",
                15),
            [&](std::string sdp) { return preferring(std::move(sdp), encoding); });
        if (!peers->waitConnected(20000))
            return "no connection through the link";
        if (!waitUntil([&] { return !peers->answerer.renderer->videoSize().isEmpty(); }))
            return "no picture";
        since.start();
        peers->answerer.renderer->onFrame([this] { frameTimes.push_back(since.elapsed()); });
        return "";
    }
    // The longest time without a decoded frame from `from` (ms since the first picture) on.
    qint64 longestGapSince(qint64 from) const {
        qint64 last = from, gap = 0;
        for (qint64 t : frameTimes) {
            if (t < from)
                continue;
            gap = std::max(gap, t - last);
            last = t;
        }
        return std::max(gap, since.elapsed() - last);
    }
    double sum(const std::vector<StatsReport>& reports, const char* type, const char* key) {
        double total = 0;
        for (const auto& r : reports) {
            if (r.type == type)
                total += r.values.value(key, 0.0);
        }
        return total;
    }
    // Retransmissions come on an SSRC of their own: a second stream that carried bytes.
    int receivedStreams() {
        auto pc = std::dynamic_pointer_cast<GstPeerConnection>(peers->answerer.pc);
        const auto native = QCoro::waitFor(pc->getNativeStats());
        int streams = 0;
        for (const auto& [id, e] : native.items()) {
            if (e.is_object() && e.value("type", "") == "inbound-rtp" &&
                e.value("bytes-received", 0.0) > 0)
                ++streams;
        }
        return streams;
    }
};

TEST(GstLossRecovery, UnderFivePercentLossThePictureKeepsMovingThroughRetransmissionsAndKeyFrames) {
    for (const std::string encoding : {"H264", "VP8"}) {
        SCOPED_TRACE(encoding);
        LossRig rig;
        if (!rig.turn.hasAddress())
            GTEST_SKIP() << "no LAN address";
        const auto why = rig.start(encoding);
        ASSERT_EQ(why, "") << rig.turn.log().right(2000).toStdString();
        ASSERT_EQ(firstVideoPayload(rig.peers->answerSdp),
                  payloadOf(rig.peers->answerSdp, encoding));
        // The answer keeps a retransmission payload for the chosen codec.
        EXPECT_TRUE(std::regex_search(
            rig.peers->answerSdp,
            std::regex("a=fmtp:\\d+ apt=" + payloadOf(rig.peers->answerSdp, encoding))))
            << rig.peers->answerSdp;

        runFor(2000);
        rig.link->impair({.lossPct = 5});
        const qint64 from = rig.since.elapsed();
        runFor(10000);
        const qint64 gap = rig.longestGapSince(from);
        const auto sent = QCoro::waitFor(rig.peers->offerer.pc->getStats());
        const auto received = QCoro::waitFor(rig.peers->answerer.pc->getStats());
        const auto dropped = rig.link->counters().droppedPackets;
        RecordProperty(encoding + "LongestGapMs", std::to_string(gap));
        ASSERT_GT(dropped, 0) << "the link lost nothing";
        EXPECT_GT(rig.sum(sent, "outbound-rtp", "nackCount"), 0)
            << "no retransmission request reached the sender";
        EXPECT_GE(rig.receivedStreams(), 2) << "no retransmission reached the receiver";
        // The receiver counts what it sent: 1.22's sender counts no FIR it received.
        EXPECT_GT(rig.sum(received, "inbound-rtp", "firCount") +
                      rig.sum(received, "inbound-rtp", "pliCount"),
                  0)
            << "a broken picture asked for no key frame";
        EXPECT_LT(gap, 2000) << "the picture froze for " << gap << " ms";
    }
}

// A peer across a country: retransmissions take 150 ms, longer than a clean link's jitter
// buffer waits. While loss lasts the buffer waits longer, and afterwards it is short again.
TEST(GstLossRecovery, AFarPeerUnderFivePercentLossNeverFreezesForASecond) {
    for (const std::string encoding : {"H264", "VP8"}) {
        SCOPED_TRACE(encoding);
        LossRig rig;
        if (!rig.turn.hasAddress())
            GTEST_SKIP() << "no LAN address";
        const auto why = rig.start(encoding);
        ASSERT_EQ(why, "") << rig.turn.log().right(2000).toStdString();
        auto receiver = std::dynamic_pointer_cast<GstPeerConnection>(rig.peers->answerer.pc);
        const unsigned clean = receiver->receiveLatency();
        // Each packet crosses the delay once, its feedback once more: a 150 ms round trip.
        rig.link->impair({.delayMs = 75, .jitterMs = 5});
        runFor(2000);
        rig.link->impair({.lossPct = 5, .delayMs = 75, .jitterMs = 5});
        const qint64 from = rig.since.elapsed();
        runFor(10000);
        const qint64 gap = rig.longestGapSince(from);
        const unsigned lossy = receiver->receiveLatency();
        RecordProperty(encoding + "LongestGapMs", std::to_string(gap));
        EXPECT_LT(gap, 1000) << "the picture froze for " << gap << " ms";
        EXPECT_GT(lossy, clean + 100) << "the buffer did not wait for retransmissions";
        if (encoding == "VP8") {  // the buffer's, whatever the codec: checked once
            rig.link->impair({.delayMs = 75, .jitterMs = 5});
            runFor(12000);
            EXPECT_EQ(receiver->receiveLatency(), clean) << "the buffer stayed long after the loss";
        }
    }
}

}  // namespace
}  // namespace lumora::rtc::gst::testing
