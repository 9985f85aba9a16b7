/*
 * Turns a track's samples into RGB32 images and shows the newest on the main thread. setSource()
 * subscribes takeFrame(), which copies or converts each sample on the streaming thread and leaves
 * the image in pending_. A posted showPending() moves it to latest_ and calls the callbacks.
 * pending_ and posted_ are shared by both threads and guarded by pendingMutex_.
 */
#include "rtc/gst/gst_video_renderer.h"

#include <gst/video/video.h>

namespace lumora::rtc::gst {

namespace {}  // namespace

bool GstVideoRenderer::convertToRgb32(GstSample* sample, const GstVideoInfo& in, QImage& out) {
    // The converter is kept between frames and rebuilt when the input format changes, as when a
    // stream goes from 640x360 to 1280x720. After a failed creation converter_ is null, so the
    // next frame tries again.
    if (!converter_ || !gst_video_info_is_equal(&converterInfo_, &in)) {
        if (converter_)
            gst_video_converter_free(converter_);
        GstVideoInfo target;
        gst_video_info_set_format(&target, GST_VIDEO_FORMAT_BGRx, GST_VIDEO_INFO_WIDTH(&in),
                                  GST_VIDEO_INFO_HEIGHT(&in));
        GST_VIDEO_INFO_FPS_N(&target) = GST_VIDEO_INFO_FPS_N(&in);  // the converter insists
        GST_VIDEO_INFO_FPS_D(&target) = GST_VIDEO_INFO_FPS_D(&in);
        converter_ = gst_video_converter_new(const_cast<GstVideoInfo*>(&in), &target, nullptr);
        converterInfo_ = in;
        targetInfo_ = target;
    }
    if (!converter_)
        return false;
    GstVideoFrame src;
    if (!gst_video_frame_map(&src, const_cast<GstVideoInfo*>(&in), gst_sample_get_buffer(sample),
                             GST_MAP_READ)) {
        return false;
    }
    // Wrap the image's own memory as the destination frame: no extra copy.
    GstBuffer* wrapped = gst_buffer_new_wrapped_full(
        GstMemoryFlags(0), out.bits(), out.sizeInBytes(), 0, out.sizeInBytes(), nullptr, nullptr);
    // A copy, so that the image's own row length can be set while targetInfo_ stays as the
    // converter was built.
    GstVideoInfo target = targetInfo_;
    GST_VIDEO_INFO_PLANE_STRIDE(&target, 0) = static_cast<gint>(out.bytesPerLine());
    GstVideoFrame dst;
    const bool mapped = gst_video_frame_map(&dst, &target, wrapped, GST_MAP_WRITE);
    if (mapped) {
        gst_video_converter_frame(converter_, &src, &dst);
        gst_video_frame_unmap(&dst);
    }
    // Wrapped without a destroy callback, so this frees the buffer object and leaves the pixels to
    // the QImage.
    gst_buffer_unref(wrapped);
    gst_video_frame_unmap(&src);
    return mapped;
}

GstVideoRenderer::~GstVideoRenderer() {
    release();
    if (converter_)
        gst_video_converter_free(converter_);
}

void GstVideoRenderer::setSource(std::shared_ptr<MediaStream> stream) {
    if (track_ && subscription_)
        track_->unsubscribe(subscription_);
    track_.reset();
    subscription_ = 0;
    if (!stream)
        return;
    for (auto& t : stream->videoTracks()) {
        // Takes the first track that is a VideoFrameTrack and skips others; if there is none, the
        // renderer stays without a source.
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
    // With latest_ null again, the next frame shown counts as a first frame.
    latest_ = QImage();
    std::lock_guard lock(pendingMutex_);
    pending_ = QImage();
    // The old binding's queued showPending() will not run and so cannot clear this; left true, it
    // would stop takeFrame() from posting again.
    posted_ = false;
}

void GstVideoRenderer::takeFrame(GstSample* sample) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return;
    const int w = GST_VIDEO_INFO_WIDTH(&info);
    const int h = GST_VIDEO_INFO_HEIGHT(&info);
    QImage image(w, h, QImage::Format_RGB32);
    // Format_RGB32 is BGRx in memory on little-endian machines.
    if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGRx) {
        const auto* data = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        // Row by row, since the source stride may be longer than the w * 4 bytes of pixels.
        for (int row = 0; row < h; ++row)
            memcpy(image.scanLine(row), data + std::ptrdiff_t{row} * stride,
                   static_cast<std::size_t>(w) * 4);
        gst_video_frame_unmap(&frame);
    } else {
        // Local preview (I420): GStreamer's converter honours the stream's colorimetry.
        gst_video_frame_unmap(&frame);
        if (!convertToRgb32(sample, info, image))
            return;
    }
    std::lock_guard lock(pendingMutex_);
    pending_ = std::move(image);
    // The call already queued will pick up this image. If three frames arrive before it runs, the
    // first posts and the third is shown.
    if (posted_)
        return;
    posted_ = true;
    binding_->post([this] { showPending(); });
}

void GstVideoRenderer::showPending() {
    QImage image;
    {
        // The lock ends before the callbacks run, so they never hold up the streaming thread.
        std::lock_guard lock(pendingMutex_);
        image = std::move(pending_);
        pending_ = QImage();
        posted_ = false;
    }
    if (image.isNull())
        return;
    const bool first = latest_.isNull();
    // A null image measures 0x0, so a first 640x360 frame calls onFirst_, onResize_ and onFrame_,
    // and the next of that size only onFrame_.
    const QSize before = latest_.size();
    latest_ = std::move(image);
    if (first && onFirst_)
        onFirst_();
    if (latest_.size() != before && onResize_)
        onResize_(latest_.size());
    if (onFrame_)
        onFrame_();
}

}  // namespace lumora::rtc::gst
