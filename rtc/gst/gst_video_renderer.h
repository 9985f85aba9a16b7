#pragma once
// Shows one of this engine's video tracks: frames become QImages on the streaming thread and
// only the newest waiting frame is handed to the main thread, so a slow view never queues up.

#include <memory>
#include <mutex>

#include <gst/video/video.h>

#include "rtc/gst/main_thread_poster.h"
#include "rtc/gst/video_frame_track.h"
#include "rtc/video_renderer.h"

namespace lumora::rtc::gst {

class GstVideoRenderer final : public VideoRenderer {
public:
    GstVideoRenderer() = default;
    ~GstVideoRenderer() override;

    QCoro::Task<void> initialize() override { co_return; }
    // A stream whose first video track is not this engine's shows nothing.
    void setSource(std::shared_ptr<MediaStream> stream) override;
    bool hasSource() const override { return track_ != nullptr; }
    QSize videoSize() const override { return latest_.size(); }
    QImage latestFrame() const override { return latest_; }
    void release() override;

    void onFirstFrame(std::function<void()> fn) override { onFirst_ = std::move(fn); }
    void onResize(std::function<void(QSize)> fn) override { onResize_ = std::move(fn); }
    void onFrame(std::function<void()> fn) override { onFrame_ = std::move(fn); }

private:
    void takeFrame(GstSample* sample);  // streaming thread
    void showPending();                 // main thread
    bool convertToRgb32(GstSample* sample, const GstVideoInfo& in,
                        QImage& out);  // streaming thread

    std::shared_ptr<VideoFrameTrack> track_;
    int subscription_ = 0;
    GstVideoConverter* converter_ = nullptr;  // used on the streaming thread only
    GstVideoInfo converterInfo_{};
    GstVideoInfo targetInfo_{};
    QImage latest_;
    std::mutex pendingMutex_;
    QImage pending_;
    bool posted_ = false;
    std::function<void()> onFirst_;
    std::function<void(QSize)> onResize_;
    std::function<void()> onFrame_;
    std::unique_ptr<MainThreadBinding> binding_ = std::make_unique<MainThreadBinding>();
};

}  // namespace lumora::rtc::gst
