/*
 * Feeds pictures supplied by the caller into a video track. create() checks the format, the
 * constructor fixes it in info_, and push() copies each matching picture into a new buffer and
 * delivers it as a sample. The caller may reuse its planes once push() returns.
 */
#include "rtc/gst/pushed_video_track.h"

#include <cstring>

#include "core/random.h"
#include "rtc/gst/gst_refs.h"
#include "rtc/types.h"

namespace lumora::rtc::gst {

PushedVideoTrack::PushedVideoTrack(std::string id, int width, int height, int framesPerSecond)
    : LocalVideoTrack(std::move(id)), framesPerSecond_(framesPerSecond) {
    gst_video_info_set_format(&info_, GST_VIDEO_FORMAT_I420, static_cast<guint>(width),
                              static_cast<guint>(height));
    info_.fps_n = framesPerSecond;
    info_.fps_d = 1;
}

std::shared_ptr<PushedVideoTrack> PushedVideoTrack::create(int width, int height,
                                                           int framesPerSecond) {
    ensureGstInitialized();
    // Even sides give whole chroma planes: 640x360 has chroma of 320x180.
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || framesPerSecond <= 0)
        throw RtcError("bad pushed video format");
    return std::shared_ptr<PushedVideoTrack>(
        new PushedVideoTrack(core::uuidV4(), width, height, framesPerSecond));
}

bool PushedVideoTrack::push(const I420Frame& frame) {
    // Pictures are not scaled, so one of another size is refused.
    if (ended_ || frame.width != static_cast<int>(GST_VIDEO_INFO_WIDTH(&info_)) ||
        frame.height != static_cast<int>(GST_VIDEO_INFO_HEIGHT(&info_))) {
        return false;
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info_), nullptr);
    GstVideoFrame out;
    if (!gst_video_frame_map(&out, &info_, buffer, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return false;
    }
    const std::uint8_t* planes[] = {frame.y, frame.u, frame.v};
    const int strides[] = {frame.strideY, frame.strideU, frame.strideV};
    for (int p = 0; p < 3; ++p) {
        auto* to = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, p));
        const int toStride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, p);
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&out, p);
        const int width = GST_VIDEO_FRAME_COMP_WIDTH(&out, p);
        for (int r = 0; r < rows; ++r) {
            // Row by row, because the strides may differ: at width 642 GStreamer pads luma rows to
            // 644 bytes and chroma rows from 321 to 324.
            std::memcpy(to + std::ptrdiff_t{r} * toStride,
                        planes[p] + std::ptrdiff_t{r} * strides[p], width);
        }
    }
    // The write mapping ends before the sample goes out to readers that map the buffer themselves.
    gst_video_frame_unmap(&out);
    CapsPtr caps(gst_video_info_to_caps(&info_));
    SamplePtr sample(gst_sample_new(buffer, caps.get(), nullptr, nullptr));
    // The sample holds its own reference, so ours is dropped here and the buffer lives as long as
    // its samples.
    gst_buffer_unref(buffer);
    deliver(sample.get());
    return true;
}

}  // namespace lumora::rtc::gst
