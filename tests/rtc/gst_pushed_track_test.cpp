// A sender limited to one codec on a track the caller pushes frames into: the offer
// carries that codec alone, and the pushed frames arrive decoded at the other end.
#include "gst_test_peers.h"
#include "rtc/gst/pushed_video_track.h"
#include "rtc/gst/sender_codecs.h"

namespace lumora::rtc::gst::testing {
namespace {

TEST(GstPushedTrack, ASenderOfferingOneCodecCarriesPushedFrames) {
    LoopbackPeers peers;
    auto track = PushedVideoTrack::create(320, 240, 30);
    peers.sender = peers.offerer.pc->addTrack(track, nullptr);
    auto sender = std::dynamic_pointer_cast<GstRtpSender>(peers.sender);
    ASSERT_TRUE(sender);
    ASSERT_TRUE(offerOnly(*sender, senderCodecs("video/VP9")));
    EXPECT_FALSE(offerOnly(*sender, senderCodecs("video/AV1")));

    auto offer = QCoro::waitFor(peers.offerer.pc->createOffer());
    for (const char* other : {"VP8", "H264", "H265"})
        EXPECT_EQ(payloadOf(offer.sdp, other), "") << other;
    EXPECT_EQ(firstVideoPayload(offer.sdp), payloadOf(offer.sdp, "VP9"));
    QCoro::waitFor(peers.offerer.pc->setLocalDescription(offer));
    QCoro::waitFor(peers.answerer.pc->setRemoteDescription(offer));
    auto answer = QCoro::waitFor(peers.answerer.pc->createAnswer());
    QCoro::waitFor(peers.answerer.pc->setLocalDescription(answer));
    QCoro::waitFor(peers.offerer.pc->setRemoteDescription(answer));
    ASSERT_TRUE(peers.waitConnected());

    // Planes with strides wider than the picture, as a caller's buffer may have them.
    std::vector<std::uint8_t> y(std::size_t{400} * 240, 200), uv(std::size_t{200} * 120, 128);
    I420Frame frame{320, 240, 0, y.data(), uv.data(), uv.data(), 400, 200, 200, 0};
    I420Frame wrongSize = frame;
    wrongSize.width = 318;
    EXPECT_FALSE(track->push(wrongSize));
    ASSERT_TRUE(waitUntil([&] {
        EXPECT_TRUE(track->push(frame));
        return !peers.answerer.renderer->videoSize().isEmpty();
    }));
    EXPECT_EQ(peers.answerer.renderer->videoSize(), QSize(320, 240));
    const QImage picture = peers.answerer.renderer->latestFrame();
    ASSERT_FALSE(picture.isNull());
    // Luma 200 with neutral chroma comes back as a light grey.
    const QColor middle = picture.pixelColor(160, 120);
    EXPECT_NEAR(middle.red(), 200, 25);
    EXPECT_NEAR(middle.red(), middle.blue(), 10);
    track->stop();
    EXPECT_FALSE(track->push(frame));
}

}  // namespace
}  // namespace lumora::rtc::gst::testing
