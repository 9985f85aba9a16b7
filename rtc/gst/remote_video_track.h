#pragma once
// A video track received on a peer connection; its peer connection feeds the decoded frames.

#include <deque>
#include <mutex>
#include <string>

#include "rtc/gst/video_frame_track.h"

namespace lumora::rtc::gst {

// What the receive branch knows about decoding (webrtcbin does not report it).
struct DecoderFigures {
    std::int64_t framesDecoded = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    double framesPerSecond = 0;
    std::string mimeType;
    std::int64_t firstFrameUs = 0;  // monotonic arrival of the first frame, 0 before it
};

class RemoteVideoTrack final : public VideoFrameTrack {
public:
    using VideoFrameTrack::VideoFrameTrack;
    void stop() override { ended_ = true; }
    void setMimeType(std::string mime) { mimeType_ = std::move(mime); }
    // Streaming thread of the owning peer connection: a decoded BGRx frame.
    void pushFrame(GstSample* sample);
    DecoderFigures figures() const;

private:
    mutable std::mutex mutex_;
    std::string mimeType_;
    std::int64_t frames_ = 0;
    std::int64_t firstFrameUs_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::deque<gint64> recent_;  // arrival times (µs, monotonic) of the last second's frames
};

}  // namespace lumora::rtc::gst
