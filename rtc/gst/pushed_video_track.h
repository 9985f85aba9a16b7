#pragma once
// A local video track whose I420 frames the caller pushes one by one (synthetic video for
// measurements); each frame reaches the senders on the pushing thread.

#include <memory>
#include <string>

#include <gst/video/video.h>

#include "rtc/frame_processor.h"
#include "rtc/gst/local_video_track.h"

namespace lumora::rtc::gst {

class PushedVideoTrack final : public LocalVideoTrack {
public:
    // Frames of width x height; framesPerSecond is the highest rate the caller pushes at.
    static std::shared_ptr<PushedVideoTrack> create(int width, int height, int framesPerSecond);

    // Copies the planes (their strides may differ from the track's); false for a frame of
    // another size or after stop().
    bool push(const I420Frame& frame);
    void stop() override { ended_ = true; }
    int framesPerSecond() const override { return framesPerSecond_; }

private:
    PushedVideoTrack(std::string id, int width, int height, int framesPerSecond);

    GstVideoInfo info_;
    int framesPerSecond_;
};

}  // namespace lumora::rtc::gst
