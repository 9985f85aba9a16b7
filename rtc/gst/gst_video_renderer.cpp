#include "rtc/gst/gst_video_renderer.h"

#include <gst/video/video.h>

namespace lumora::rtc::gst {

namespace {

std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Local preview frames are I420; BT.601 limited range, as videoconvert produced them.
void i420ToRgb32(const GstVideoFrame& f, QImage& out) {
    const int w = GST_VIDEO_FRAME_WIDTH(&f);
    const int h = GST_VIDEO_FRAME_HEIGHT(&f);
    const auto* y = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&f, 0));
    const auto* u = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&f, 1));
    const auto* v = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&f, 2));
    const int sy = GST_VIDEO_FRAME_PLANE_STRIDE(&f, 0);
    const int su = GST_VIDEO_FRAME_PLANE_STRIDE(&f, 1);
    const int sv = GST_VIDEO_FRAME_PLANE_STRIDE(&f, 2);
    for (int row = 0; row < h; ++row) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(row));
        for (int col = 0; col < w; ++col) {
            const int c = 298 * (y[row * sy + col] - 16);
            const int d = u[(row / 2) * su + col / 2] - 128;
            const int e = v[(row / 2) * sv + col / 2] - 128;
            line[col] = qRgb(clamp8((c + 409 * e + 128) >> 8), clamp8((c - 100 * d - 208 * e + 128) >> 8),
                             clamp8((c + 516 * d + 128) >> 8));
        }
    }
}

}  // namespace

GstVideoRenderer::~GstVideoRenderer() { release(); }

void GstVideoRenderer::setSource(std::shared_ptr<MediaStream> stream) {
    if (track_ && subscription_) track_->unsubscribe(subscription_);
    track_.reset();
    subscription_ = 0;
    if (!stream) return;
    for (auto& t : stream->videoTracks()) {
        if (auto frames = std::dynamic_pointer_cast<VideoFrameTrack>(t)) {
            track_ = frames;
            subscription_ = track_->subscribe([this](GstSample* s) { takeFrame(s); });
            return;
        }
    }
}

void GstVideoRenderer::release() {
    setSource(nullptr);
    // A fresh binding drops frames already posted for the old source.
    binding_ = std::make_unique<MainThreadBinding>();
    latest_ = QImage();
    std::lock_guard lock(pendingMutex_);
    pending_ = QImage();
    posted_ = false;
}

void GstVideoRenderer::takeFrame(GstSample* sample) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return;
    const int w = GST_VIDEO_INFO_WIDTH(&info);
    const int h = GST_VIDEO_INFO_HEIGHT(&info);
    QImage image(w, h, QImage::Format_RGB32);
    if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGRx) {
        const auto* data = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        for (int row = 0; row < h; ++row) memcpy(image.scanLine(row), data + row * stride, w * 4);
    } else if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_I420) {
        i420ToRgb32(frame, image);
    } else {
        gst_video_frame_unmap(&frame);
        return;
    }
    gst_video_frame_unmap(&frame);
    std::lock_guard lock(pendingMutex_);
    pending_ = std::move(image);
    if (posted_) return;
    posted_ = true;
    binding_->post([this] { showPending(); });
}

void GstVideoRenderer::showPending() {
    QImage image;
    {
        std::lock_guard lock(pendingMutex_);
        image = std::move(pending_);
        pending_ = QImage();
        posted_ = false;
    }
    if (image.isNull()) return;
    const bool first = latest_.isNull();
    const QSize before = latest_.size();
    latest_ = std::move(image);
    if (first && onFirst_) onFirst_();
    if (latest_.size() != before && onResize_) onResize_(latest_.size());
    if (onFrame_) onFrame_();
}

}  // namespace lumora::rtc::gst
