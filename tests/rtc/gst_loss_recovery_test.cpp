// Our sender and receiver with the media crossing a lossy link (a forwarder in front of coturn,
// relay-only ICE): lost packets are asked for again and a broken picture is repaired by a key
// frame, so the picture keeps moving.
#include <iostream>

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
    std::vector<qint64> frameTimes;  // ms since the first frame, each decoded frame
    QElapsedTimer since;

    // Empty when the picture arrives, else why not.
    std::string start(const std::string& encoding) {
        if (!turn.running())
            return "turnserver did not start";
        link = std::make_unique<testkit::LossyLink>(turn.ip(), turn.port());
        peers = std::make_unique<LoopbackPeers>(turn.relayOnly(link->port()));
        peers->negotiate(peers->engine.createSourceTrack(
                             "videotestsrc is-live=true pattern=snow ! video/x-raw,width=160,height=90 ! "
                             "videoscale method=nearest-neighbour ! "
                             "video/x-raw,width=1280,height=720",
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
};

TEST(GstLossRecovery, Diagnose) {
    for (const std::string encoding : {"H264", "VP8"}) {
        LossRig rig;
        if (!rig.turn.hasAddress())
            GTEST_SKIP() << "no LAN address";
        const auto why = rig.start(encoding);
        ASSERT_EQ(why, "") << rig.turn.log().right(2000).toStdString();
        
        runFor(2000);
        rig.link->impair({.lossPct = 5});
        const qint64 from = rig.since.elapsed();
        runFor(10000);
        const qint64 to = rig.since.elapsed();
        qint64 last = from, gap = 0;
        int frames = 0;
        for (qint64 t : rig.frameTimes) {
            if (t < from)
                continue;
            ++frames;
            gap = std::max(gap, t - last);
            last = t;
        }
        gap = std::max(gap, to - last);
        std::cout << encoding << " frames " << frames << " gap " << gap << "\n";
        auto s1 = QCoro::waitFor(std::dynamic_pointer_cast<GstPeerConnection>(rig.peers->offerer.pc)->getNativeStats());
        auto s2 = QCoro::waitFor(std::dynamic_pointer_cast<GstPeerConnection>(rig.peers->answerer.pc)->getNativeStats());
        for (const nlohmann::json* s : {&s1, &s2}) {
            for (const auto& [id, e] : s->items()) {
                if (id.find("rtp") != std::string::npos)
                    std::cout << id << " " << e.dump() << "\n";
            }
        }
    }
}

}  // namespace
}  // namespace lumora::rtc::gst::testing
