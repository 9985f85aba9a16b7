#pragma once
// A local video track: its own capture pipeline (the X11 screen, or a test pattern)
// delivering I420 frames at a fixed rate, with the optional per-frame processor.
// Frames are produced and handed to subscribers on the capture thread.

#include <memory>
#include <mutex>
#include <string>

#include <gst/gst.h>

#include "rtc/frame_processor.h"
#include "rtc/gst/local_video_track.h"

namespace lumora::rtc::gst {

class VideoSourceTrack final : public LocalVideoTrack {
public:
    // sourceDescription: a gst-launch fragment ending in raw video ("ximagesrc ...",
    // "videotestsrc ... ! video/x-raw,width=..."). Throws RtcError when it cannot start.
    static std::shared_ptr<VideoSourceTrack> start(const std::string& sourceDescription,
                                                   int framesPerSecond);
    ~VideoSourceTrack() override;

    void stop() override;
    // Any thread; null removes the processor. Takes effect from the next frame.
    void setFrameProcessor(std::shared_ptr<FrameProcessor> processor);
    int framesPerSecond() const override { return framesPerSecond_; }

private:
    VideoSourceTrack(std::string id, int framesPerSecond);
    void onSample(GstSample* sample);
    bool keepFrame(GstSample* sample);

    int framesPerSecond_;
    GstElement* pipeline_ = nullptr;
    std::mutex processorMutex_;
    std::shared_ptr<FrameProcessor> processor_;
};

}  // namespace lumora::rtc::gst
