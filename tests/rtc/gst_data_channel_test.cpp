// labels: rtc device
// The control channel carries text frames only: what a peer sends as binary is dropped at
// the engine's edge, so the device never executes it as a command.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "rtc/gst/gst_data_channel.h"
#include "tests/rtc/gst_test_peers.h"

using namespace lumora::rtc;

TEST(GstDataChannelTest, TextFramesArriveAndBinaryFramesAreDropped) {
    gst_init(nullptr, nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    ASSERT_NE(webrtc, nullptr);
    gst_element_set_state(webrtc, GST_STATE_READY);  // it makes no channel before that
    GstWebRTCDataChannel* raw = nullptr;
    g_signal_emit_by_name(webrtc, "create-data-channel", "control", nullptr, &raw);
    ASSERT_NE(raw, nullptr);
    std::vector<std::string> received;
    {
        gst::GstDataChannel channel(raw);
        channel.onMessage([&](const std::string& text) { received.push_back(text); });
        const std::string command = R"({"t":"tap","x":0.5,"y":0.5})";
        GBytes* bytes = g_bytes_new(command.data(), command.size());
        g_signal_emit_by_name(raw, "on-message-data", bytes);
        g_bytes_unref(bytes);
        g_signal_emit_by_name(raw, "on-message-string", R"({"t":"move","x":0,"y":0})");
        EXPECT_TRUE(gst::testing::waitUntil([&] { return !received.empty(); }));
        gst::testing::runFor(50);
    }
    EXPECT_EQ(received, std::vector<std::string>{R"({"t":"move","x":0,"y":0})"});
    g_object_unref(raw);
    gst_element_set_state(webrtc, GST_STATE_NULL);
    gst_object_unref(webrtc);
}
