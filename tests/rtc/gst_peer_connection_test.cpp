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
    ASSERT_TRUE(waitUntil([&] {
        return peers.answerer.received.size() == 20 && peers.offerer.received.size() == 20;
    }));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(peers.answerer.received[i], "a" + std::to_string(i));
        EXPECT_EQ(peers.offerer.received[i], "б" + std::to_string(i));
    }

    ASSERT_TRUE(waitUntil([&] { return !peers.answerer.renderer->videoSize().isEmpty(); }));
    EXPECT_EQ(peers.answerer.renderer->videoSize(), QSize(640, 360));
    EXPECT_FALSE(peers.answerer.renderer->latestFrame().isNull());
}

// The payload type the SDP's rtpmap gives the encoding, or "" if it has none.
std::string payloadOf(const std::string& sdp, const std::string& encoding) {
    std::smatch m;
    if (std::regex_search(sdp, m, std::regex("a=rtpmap:(\\d+) " + encoding + "/90000")))
        return m[1];
    return "";
}

// What the answering side does with a preference: that codec's payload type first.
std::string preferring(std::string sdp, const std::string& encoding) {
    const std::string pt = payloadOf(sdp, encoding);
    std::smatch m;
    std::regex videoLine("m=video (\\d+) (\\S+) ([0-9 ]+)");
    if (pt.empty() || !std::regex_search(sdp, m, videoLine))
        return sdp;
    std::string rest = " " + m[3].str() + " ";
    rest.replace(rest.find(" " + pt + " "), pt.size() + 1, "");
    const std::string line = "m=video " + m[1].str() + " " + m[2].str() + " " + pt + " " +
                             std::regex_replace(rest, std::regex("^ +| +$"), "");
    return sdp.replace(m.position(0), m.length(0), line);
}

std::string firstVideoPayload(const std::string& sdp) {
    std::smatch m;
    std::regex_search(sdp, m, std::regex("m=video \\d+ \\S+ (\\d+)"));
    return m[1];
}

TEST(GstPeerConnection, OffersTheFourCodecsSendOnlyBundledWithRetransmission) {
    LoopbackPeers peers;
    auto track = peers.engine.createTestPatternTrack(320, 240, 15);
    peers.negotiate(track);
    const std::string& sdp = peers.offerSdp;
    for (const char* codec : {"VP8", "VP9", "H264", "H265"})
        EXPECT_NE(payloadOf(sdp, codec), "") << codec;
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

TEST_P(GstCodecTest, TheAnswersFirstCodecIsEncodedAndDecoded) {
    LoopbackPeers peers;
    auto track = peers.engine.createTestPatternTrack(320, 240, 15);
    peers.negotiate(track, [](std::string sdp) { return preferring(std::move(sdp), GetParam()); });
    EXPECT_EQ(firstVideoPayload(peers.answerSdp), payloadOf(peers.answerSdp, GetParam()));
    ASSERT_TRUE(peers.waitConnected());
    ASSERT_TRUE(waitUntil([&] { return !peers.answerer.renderer->videoSize().isEmpty(); }));
    EXPECT_EQ(peers.answerer.renderer->videoSize(), QSize(320, 240));
}

INSTANTIATE_TEST_SUITE_P(Codecs, GstCodecTest, ::testing::Values("VP8", "VP9", "H264", "H265"));

}  // namespace
}  // namespace lumora::rtc::gst::testing
