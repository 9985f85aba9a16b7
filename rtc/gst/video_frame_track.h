#pragma once
// A video track of this engine whose decoded or captured frames can be watched: fans each
// GstSample out to its subscribers on the thread that produced it.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <gst/gst.h>

#include "rtc/media_stream.h"

namespace lumora::rtc::gst {

class VideoFrameTrack : public MediaStreamTrack {
public:
    using FrameSink = std::function<void(GstSample*)>;

    explicit VideoFrameTrack(std::string id) : id_(std::move(id)) {}
    std::string id() const override { return id_; }
    std::string kind() const override { return "video"; }
    bool ended() const override { return ended_; }

    // The sink runs on a streaming thread and must not block; returns a key for unsubscribe.
    int subscribe(FrameSink sink);
    // After it returns, the sink is not running and never runs again.
    void unsubscribe(int key);

protected:
    void deliver(GstSample* sample);
    std::atomic<bool> ended_ = false;

private:
    std::string id_;
    std::mutex mutex_;
    std::map<int, FrameSink> sinks_;
    int nextKey_ = 1;
};

}  // namespace lumora::rtc::gst
