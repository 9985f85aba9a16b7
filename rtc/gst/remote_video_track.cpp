/*
 * Counts and times each decoded frame as it arrives, then passes it to deliver(). figures() takes
 * a snapshot of those counters under the same mutex.
 */
#include "rtc/gst/remote_video_track.h"

#include <gst/video/video.h>

namespace lumora::rtc::gst {

namespace {

// Times are in arrival order, so trimming stops at the first recent one; a frame exactly 1,000,000
// µs old still counts.
void dropOlderThanASecond(std::deque<gint64>& times, gint64 now) {
    while (!times.empty() && now - times.front() > G_USEC_PER_SEC) times.pop_front();
}

}  // namespace

void RemoteVideoTrack::pushFrame(GstSample* sample) {
    if (ended_)
        return;
    GstVideoInfo info;
    const bool sized = gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
    {
        std::lock_guard lock(mutex_);
        const gint64 now = g_get_monotonic_time();
        if (frames_++ == 0)
            firstFrameUs_ = now;
        // Without readable caps the last known size stays.
        if (sized) {
            width_ = GST_VIDEO_INFO_WIDTH(&info);
            height_ = GST_VIDEO_INFO_HEIGHT(&info);
        }
        recent_.push_back(now);
        dropOlderThanASecond(recent_, now);
    }
    // Outside the lock, so a receiver that calls figures() cannot deadlock on mutex_.
    deliver(sample);
}

DecoderFigures RemoteVideoTrack::figures() const {
    std::lock_guard lock(mutex_);
    DecoderFigures f;
    f.framesDecoded = frames_;
    f.frameWidth = width_;
    f.frameHeight = height_;
    // Trims a copy, as this method is const. pushFrame() trims only on arrival, so without this a
    // stalled stream would keep its last rate instead of falling to 0.
    std::deque<gint64> recent = recent_;
    dropOlderThanASecond(recent, g_get_monotonic_time());
    f.framesPerSecond = static_cast<double>(recent.size());
    f.mimeType = mimeType_;
    f.firstFrameUs = firstFrameUs_;
    return f;
}

}  // namespace lumora::rtc::gst
