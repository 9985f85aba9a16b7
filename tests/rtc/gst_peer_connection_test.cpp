// Two webrtcbin peers on loopback: negotiation, trickle ICE, the data channel and video.
#include <regex>

#include "gst_test_peers.h"

namespace lumora::rtc::gst::testing {
namespace {

TEST(GstPeerConnection, ConnectsCarriesTextBothWaysAndDeliversVideoOfTheSourceSize) {
    LoopbackPeers peers;
    auto track = peers.engine.createTestPatternTrack(640, 360, 15);
    peers.negotiate(track);
    ASSERT_TRUE(peers.waitConnected());
    EXPECT_EQ(peers.offerer.states.front(), PeerConnectionState::Connecting);
    EXPECT_EQ(peers.offerer.states.back(), PeerConnectionState::Connected);

    ASSERT_TRUE(waitUntil([&] {
        return peers.answerer.channel && peers.offerer.channel->state() == DataChannelState::Open &&
               peers.answerer.channel->state() == DataChannelState::Open;
    }));
    EXPECT_EQ(peers.answerer.channel->label(), "control");
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(peers.offerer.channel->send("a" + std::to_string(i)));
        ASSERT_TRUE(peers.answerer.channel->send("б" + std::to_string(i)));
    }
    ASSERT_TRUE(waitUntil([&] { return peers.answerer.received.size() == 20 && peers.offerer.received.size() == 20; }));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(peers.answerer.received[i], "a" + std::to_string(i));
        EXPECT_EQ(peers.offerer.received[i], "б" + std::to_string(i));
    }

    ASSERT_TRUE(waitUntil([&] { return !peers.answerer.renderer->videoSize().isEmpty(); }));
    EXPECT_EQ(peers.answerer.renderer->videoSize(), QSize(640, 360));
    EXPECT_FALSE(peers.answerer.renderer->latestFrame().isNull());
}

}  // namespace
}  // namespace lumora::rtc::gst::testing
