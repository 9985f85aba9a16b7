#pragma once
// A local video track a sender can encode: frames come from this process (a capture
// pipeline or the caller) at a known highest rate.

#include "rtc/gst/video_frame_track.h"

namespace lumora::rtc::gst {

class LocalVideoTrack : public VideoFrameTrack {
public:
    using VideoFrameTrack::VideoFrameTrack;
    virtual int framesPerSecond() const = 0;
};

}  // namespace lumora::rtc::gst
