#pragma once
// A webrtcbin data channel carrying text. Its signals arrive on webrtcbin's threads and
// are handed to the main thread; callbacks never fire after the channel object is gone.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc/gst/webrtc_api.h"

#include "rtc/data_channel.h"
#include "rtc/gst/main_thread_poster.h"

namespace lumora::rtc::gst {

class GstDataChannel final : public DataChannel {
public:
    // Takes a reference on the channel. Events already queued in webrtcbin (an early open or
    // message) are kept until the callbacks are set.
    explicit GstDataChannel(GstWebRTCDataChannel* channel);
    ~GstDataChannel() override;

    std::string label() const override { return label_; }
    DataChannelState state() const override { return state_; }
    bool send(const std::string& text) override;
    void close() override;
    void onStateChange(std::function<void(DataChannelState)> fn) override;
    void onMessage(std::function<void(const std::string& text)> fn) override;

private:
    void setState(DataChannelState state);
    void receive(std::string text);

    GstWebRTCDataChannel* channel_;
    std::string label_;
    DataChannelState state_ = DataChannelState::Connecting;
    std::function<void(DataChannelState)> onState_;
    std::function<void(const std::string&)> onMessage_;
    std::vector<std::string> early_;
    std::vector<gulong> handlers_;
    MainThreadBinding binding_;
};

}  // namespace lumora::rtc::gst
