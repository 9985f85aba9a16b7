#include "rtc/gst/video_frame_track.h"

namespace lumora::rtc::gst {

int VideoFrameTrack::subscribe(FrameSink sink) {
    std::lock_guard lock(mutex_);
    sinks_[nextKey_] = std::move(sink);
    return nextKey_++;
}

void VideoFrameTrack::unsubscribe(int key) {
    std::lock_guard lock(mutex_);
    sinks_.erase(key);
}

void VideoFrameTrack::deliver(GstSample* sample) {
    // Held while delivering, so unsubscribe() waits for a running sink.
    std::lock_guard lock(mutex_);
    for (auto& [key, sink] : sinks_) sink(sample);
}

}  // namespace lumora::rtc::gst
