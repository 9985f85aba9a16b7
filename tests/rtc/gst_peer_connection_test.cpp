// Two webrtcbin peers on loopback: negotiation, trickle ICE, the data channel and video.
#include <regex>

#include "gst_test_peers.h"

namespace lumora::rtc::gst::testing {
namespace {

// Negotiation, the data channel and video are checked in that order because each step needs the
// one before it. Only the first and last recorded connection states are pinned, so whatever lies
// between them is free to vary.
TEST(GstPeerConnection, ConnectsCarriesTextBothWaysAndDeliversVideoOfTheSourceSize) {
    LoopbackPeers peers;
    auto track = peers.engine.createTestPatternTrack(640, 360, 15);
    peers.negotiate(track);
    ASSERT_TRUE(peers.waitConnected());
    EXPECT_EQ(peers.offerer.states.front(), PeerConnectionState::Connecting);
    EXPECT_EQ(peers.offerer.states.back(), PeerConnectionState::Connected);

    // The answerer's channel pointer is tested first because it stays null until that side has
    // been given the channel; the short circuit keeps state() from being called through null.
    ASSERT_TRUE(waitUntil([&] {
        return peers.answerer.channel && peers.offerer.channel->state() == DataChannelState::Open &&
               peers.answerer.channel->state() == DataChannelState::Open;
    }));
    EXPECT_EQ(peers.answerer.channel->label(), "control");
    // Sends alternate between the two directions, so both streams are in flight together. The
    // answerer's prefix is a Cyrillic letter, two bytes in UTF-8, which would expose a length
    // counted in characters instead of bytes.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(peers.offerer.channel->send("a" + std::to_string(i)));
        ASSERT_TRUE(peers.answerer.channel->send("б" + std::to_string(i)));
    }
    ASSERT_TRUE(waitUntil([&] {
        return peers.answerer.received.size() == 20 && peers.offerer.received.size() == 20;
    }));
    // Indexing up to 19 is in range because the wait above ended with exactly 20 messages on each
    // side; comparing by index checks order as well as content.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(peers.answerer.received[i], "a" + std::to_string(i));
        EXPECT_EQ(peers.offerer.received[i], "б" + std::to_string(i));
    }

    ASSERT_TRUE(waitUntil([&] { return !peers.answerer.renderer->videoSize().isEmpty(); }));
    EXPECT_EQ(peers.answerer.renderer->videoSize(), QSize(640, 360));
    EXPECT_FALSE(peers.answerer.renderer->latestFrame().isNull());
}

// Only the two descriptions are examined, so this test needs no established connection and does
// not wait for one.
TEST(GstPeerConnection, OffersTheFourCodecsSendOnlyBundledWithRetransmission) {
    LoopbackPeers peers;
    auto track = peers.engine.createTestPatternTrack(320, 240, 15);
    peers.negotiate(track);
    const std::string& sdp = peers.offerSdp;
    for (const char* codec : {"VP8", "VP9", "H264", "H265"})
        EXPECT_NE(payloadOf(sdp, codec), "") << codec;
    // An empty string from payloadOf means the codec is absent, so this is the negative
    // counterpart of the loop above.
    EXPECT_EQ(payloadOf(sdp, "AV1"), "");
    EXPECT_EQ(firstVideoPayload(sdp), payloadOf(sdp, "VP8"));
    EXPECT_NE(sdp.find("a=sendonly"), std::string::npos);
    EXPECT_NE(sdp.find("a=group:BUNDLE"), std::string::npos);
    EXPECT_NE(sdp.find("m=application"), std::string::npos);
    EXPECT_NE(sdp.find("nack"), std::string::npos);
    EXPECT_NE(sdp.find("rtx/90000"), std::string::npos);
    EXPECT_NE(peers.answerSdp.find("a=group:BUNDLE"), std::string::npos);
    EXPECT_NE(peers.answerSdp.find("a=recvonly"), std::string::npos);
    // The receiving end asks for retransmissions as well.
    EXPECT_NE(peers.answerSdp.find("nack"), std::string::npos);
}

class GstCodecTest : public ::testing::TestWithParam<const char*> {};

// The callback rewrites a description so that the parameter's codec leads. The answer's first
// payload is checked before any waiting, which separates a failed rewrite from a codec that
// negotiates but does not run.
TEST_P(GstCodecTest, TheAnswersFirstCodecIsEncodedAndDecoded) {
    LoopbackPeers peers;
    auto track = peers.engine.createTestPatternTrack(320, 240, 15);
    peers.negotiate(track, [](std::string sdp) { return preferring(std::move(sdp), GetParam()); });
    EXPECT_EQ(firstVideoPayload(peers.answerSdp), payloadOf(peers.answerSdp, GetParam()));
    ASSERT_TRUE(peers.waitConnected());
    // The renderer's size stays empty until video has come through, so a correct size here needs
    // encoding and decoding to have worked.
    ASSERT_TRUE(waitUntil([&] { return !peers.answerer.renderer->videoSize().isEmpty(); }));
    EXPECT_EQ(peers.answerer.renderer->videoSize(), QSize(320, 240));
}

INSTANTIATE_TEST_SUITE_P(Codecs, GstCodecTest, ::testing::Values("VP8", "VP9", "H264", "H265"));

}  // namespace
}  // namespace lumora::rtc::gst::testing
