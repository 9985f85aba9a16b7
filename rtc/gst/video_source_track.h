#pragma once
// A local video track: its own capture pipeline (a gst-launch source, such as a test
// pattern) or a frame source of its own thread (the X11 screen as it changes), delivering
// I420 frames with the optional per-frame processor. Frames are produced and handed to
// subscribers on the capture thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <gst/gst.h>

#include "rtc/frame_processor.h"
#include "rtc/gst/local_video_track.h"

namespace lumora::rtc::gst {

// A producer of I420 samples on a thread of its own.
class FrameSource {
public:
    using Deliver = std::function<void(GstSample*)>;
    virtual ~FrameSource() = default;
    // Starts producing; deliver runs on the source's thread.
    virtual void start(Deliver deliver) = 0;
    // Returns once deliver is not running and never runs again.
    virtual void stop() = 0;
};

class VideoSourceTrack final : public LocalVideoTrack {
public:
    // sourceDescription: a gst-launch fragment ending in raw video ("ximagesrc ...",
    // "videotestsrc ... ! video/x-raw,width=..."). Throws RtcError when it cannot start.
    static std::shared_ptr<VideoSourceTrack> start(const std::string& sourceDescription,
                                                   int framesPerSecond);
    // A track fed by a frame source of its own; framesPerSecond is the most it delivers.
    static std::shared_ptr<VideoSourceTrack> start(std::unique_ptr<FrameSource> source,
                                                   int framesPerSecond);
    ~VideoSourceTrack() override;

    void stop() override;
    // Kept until the track stops: what the capture needs alive (a desktop's session).
    void hold(std::shared_ptr<void> resource) { held_ = std::move(resource); }
    // The source ended the track: stops it and tells the track's owner. Main thread.
    void endBySource();
    // Any thread; null removes the processor. Takes effect from the next frame.
    void setFrameProcessor(std::shared_ptr<FrameProcessor> processor);
    int framesPerSecond() const override { return framesPerSecond_; }

private:
    VideoSourceTrack(std::string id, int framesPerSecond);
    void onSample(GstSample* sample);
    bool keepFrame(GstSample* sample);

    int framesPerSecond_;
    GstElement* pipeline_ = nullptr;
    std::unique_ptr<FrameSource> source_;
    std::shared_ptr<void> held_;
    std::mutex processorMutex_;
    std::shared_ptr<FrameProcessor> processor_;
};

}  // namespace lumora::rtc::gst
