// Closing: nothing fires afterwards, operations refuse, and no GStreamer object outlives
// the connections, tracks and renderers that made it.
#include <cstdlib>

#include "gst_test_peers.h"

namespace lumora::rtc::gst::testing {
namespace {

// GStreamer objects still alive, per the leaks tracer (enabled before gst_init, below).
int liveGstObjects(std::string* names) {
    GList* tracers = gst_tracing_get_active_tracers();
    int live = -1;
    for (GList* t = tracers; t; t = t->next) {
        if (std::string(G_OBJECT_TYPE_NAME(t->data)) != "GstLeaksTracer")
            continue;
        GstStructure* info = nullptr;
        g_signal_emit_by_name(t->data, "get-live-objects", &info);
        const GValue* list = gst_structure_get_value(info, "live-objects-list");
        live = 0;
        for (guint i = 0; i < gst_value_list_get_size(list); ++i) {
            const GstStructure* o = gst_value_get_structure(gst_value_list_get_value(list, i));
            const GValue* object = gst_structure_get_value(o, "object");
            const gpointer p =
                object && G_VALUE_HOLDS_OBJECT(object) ? g_value_get_object(object) : nullptr;
            // Caps, registry features and the like live for the whole process; elements and
            // pads belong to something we made.
            if (p && (GST_IS_ELEMENT(p) || GST_IS_PAD(p))) {
                ++live;
                *names += std::string(GST_OBJECT_NAME(p)) + " ";
            }
        }
        // Not freed: 1.22's tracer hands out the objects without taking references.
        (void)info;
    }
    g_list_free_full(tracers, gst_object_unref);
    return live;
}

class GstShutdown : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("GST_TRACERS", "leaks", 1); }
};

TEST_F(GstShutdown, ClosedConnectionStaysSilentRefusesAndLeavesNothingAlive) {
    {
        LoopbackPeers peers;
        auto track = peers.engine.createTestPatternTrack(320, 240, 15);
        peers.negotiate(track);
        ASSERT_TRUE(peers.waitConnected());
        ASSERT_TRUE(waitUntil([&] {
            return peers.answerer.channel && !peers.answerer.renderer->videoSize().isEmpty();
        }));
        // A stats request still running when the connection closes ends in RtcError.
        auto pending = peers.offerer.pc->getStats();
        peers.offerer.pc->close();
        peers.offerer.pc->close();
        EXPECT_TRUE(failsWithRtcError(std::move(pending)));
        EXPECT_EQ(peers.offerer.pc->connectionState(), PeerConnectionState::Closed);
        const auto statesSeen = peers.offerer.states.size();
        const auto received = peers.offerer.received.size();
        peers.answerer.channel->send("after close");
        runFor(1000);
        EXPECT_EQ(peers.offerer.states.size(), statesSeen);
        EXPECT_EQ(peers.offerer.received.size(), received);
        EXPECT_TRUE(failsWithRtcError(peers.offerer.pc->createOffer()));
        EXPECT_TRUE(failsWithRtcError(peers.offerer.pc->getStats()));
        EXPECT_THROW(peers.offerer.pc->createDataChannel("late", {}), RtcError);
        track->stop();
        EXPECT_TRUE(track->ended());
        peers.answerer.renderer->release();
        EXPECT_TRUE(peers.answerer.renderer->latestFrame().isNull());
    }
    runFor(200);
    std::string names;
    const int live = liveGstObjects(&names);
    ASSERT_GE(live, 0) << "leaks tracer not active";
    EXPECT_EQ(live, 0) << names;
}

// A description still being set when the last reference to its connection goes: the
// request resumes with RtcError and touches nothing of the gone connection (ASan shows it).
TEST_F(GstShutdown, DescriptionPendingWhenTheConnectionIsDestroyedFailsCleanly) {
    GstEngine engine;
    auto pc = QCoro::waitFor(engine.createPeerConnection({}));
    pc->createDataChannel("control", {});
    const auto offer = awaitOrFail(pc->createOffer());
    auto pending = pc->setLocalDescription(offer);
    pc.reset();
    EXPECT_TRUE(failsWithRtcError(std::move(pending)));
    runFor(200);
}

}  // namespace
}  // namespace lumora::rtc::gst::testing
