/*
 * Feeds a track with captured frames, either from a GStreamer pipeline that ends in an appsink or
 * from a FrameSource; both paths meet in onSample(). There keepFrame() asks the optional
 * processor, and a kept frame goes on through deliver(), all on the capturing thread. stop() sets
 * ended_ before it takes the source down, so frames still in flight are dropped. The processor may
 * be swapped from another thread and has its own mutex.
 */
#include "rtc/gst/video_source_track.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include "core/log.h"
#include "core/random.h"
#include "rtc/gst/gst_refs.h"
#include "rtc/gst/pipeline_bus.h"
#include "rtc/types.h"

namespace lumora::rtc::gst {

VideoSourceTrack::VideoSourceTrack(std::string id, int framesPerSecond)
    : LocalVideoTrack(std::move(id)), framesPerSecond_(framesPerSecond) {}

std::shared_ptr<VideoSourceTrack> VideoSourceTrack::start(const std::string& sourceDescription,
                                                          int framesPerSecond) {
    ensureGstInitialized();
    // The rate becomes a caps fraction, 15 giving framerate=15/1; 0/1 would mean a variable rate
    // instead of a limit.
    if (framesPerSecond <= 0)
        throw RtcError("bad frame rate");
    auto track =
        std::shared_ptr<VideoSourceTrack>(new VideoSourceTrack(core::uuidV4(), framesPerSecond));
    // videorate caps the rate when a source delivers faster than asked. drop-only: filling
    // gaps with duplicates makes it hold every frame until the next one arrives, a whole
    // frame period of latency.
    const std::string description =
        sourceDescription +
        " ! videorate drop-only=true ! video/x-raw,framerate=" + std::to_string(framesPerSecond) +
        "/1 ! videoconvert ! video/x-raw,format=I420 ! "
        "appsink name=sink sync=false max-buffers=2 drop=true";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    // gst_parse_launch can set an error and still return a partly built pipeline, so both are
    // released. The message is copied first because g_error_free frees it.
    if (error) {
        std::string message = error->message;
        g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        throw RtcError("capture pipeline: " + message);
    }
    track->pipeline_ = pipeline;
    handleBusInline(pipeline, "capture");
    // Looked up by the name given in the description, so sourceDescription must not call an
    // element "sink" itself.
    ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer user) {
        SamplePtr sample(gst_app_sink_pull_sample(appsink));
        if (sample)
            static_cast<VideoSourceTrack*>(user)->onSample(sample.get());
        // OK also for a missing or dropped frame: an error value here would end the streaming.
        return GST_FLOW_OK;
    };
    // The pipeline is stopped in stop() before the track goes away, so a raw pointer is safe.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, track.get(), nullptr);
    // Only an outright failure throws; a change still in progress counts as started.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        track->stop();
        throw RtcError("capture source did not start");
    }
    return track;
}

std::shared_ptr<VideoSourceTrack> VideoSourceTrack::start(std::unique_ptr<FrameSource> source,
                                                          int framesPerSecond) {
    ensureGstInitialized();
    if (framesPerSecond <= 0 || !source)
        throw RtcError("bad frame source");
    auto track =
        std::shared_ptr<VideoSourceTrack>(new VideoSourceTrack(core::uuidV4(), framesPerSecond));
    track->source_ = std::move(source);
    // The source is stopped in stop() before the track goes away, so a raw pointer is safe.
    VideoSourceTrack* raw = track.get();
    track->source_->start([raw](GstSample* sample) { raw->onSample(sample); });
    return track;
}

VideoSourceTrack::~VideoSourceTrack() {
    stop();
}

void VideoSourceTrack::stop() {
    // The exchange lets one caller through, so the destructor's stop() after an explicit one does
    // not release the pipeline twice.
    if (ended_.exchange(true))
        return;
    if (source_)
        source_->stop();
    if (pipeline_) {
        // Going to NULL waits for the streaming thread, so it comes before the unref and must not
        // run on that thread.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
    }
    // Dropped last, since the capture may need it until the source is down.
    held_.reset();
}

void VideoSourceTrack::endBySource() {
    // A track already stopped reports no end; otherwise the handler runs after stop() and finds
    // ended() true.
    if (ended_)
        return;
    stop();
    notifyEnded();
}

void VideoSourceTrack::setFrameProcessor(std::shared_ptr<FrameProcessor> processor) {
    std::lock_guard lock(processorMutex_);
    processor_ = std::move(processor);
}

void VideoSourceTrack::onSample(GstSample* sample) {
    if (ended_ || !keepFrame(sample))
        return;
    deliver(sample);
}

bool VideoSourceTrack::keepFrame(GstSample* sample) {
    std::shared_ptr<FrameProcessor> processor;
    {
        // Only the pointer is copied under the lock, so a long process() does not hold up
        // setFrameProcessor(), and a processor replaced meanwhile lives until this frame is done.
        std::lock_guard lock(processorMutex_);
        processor = processor_;
    }
    if (!processor)
        return true;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return true;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return true;
    // Borrows the mapped planes without copying, so the pointers hold only until the unmap below.
    I420Frame view;
    view.width = GST_VIDEO_FRAME_WIDTH(&frame);
    view.height = GST_VIDEO_FRAME_HEIGHT(&frame);
    view.rotation = 0;  // X11 capture is never rotated
    view.y = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    view.u = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1));
    view.v = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 2));
    view.strideY = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    view.strideU = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1);
    view.strideV = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2);
    const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
    // Nanoseconds to microseconds: 33333333 becomes 33333. A buffer without a timestamp gets 0.
    view.timestampUs = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<std::int64_t>(pts / 1000) : 0;
    bool keep = true;
    try {
        keep = processor->process(view);
    } catch (const std::exception& e) {
        // A failing filter must not stop the stream; the frame goes through unfiltered.
        core::logLine(std::string("[rtc] frame processor failed: ") + e.what());
    }
    gst_video_frame_unmap(&frame);
    return keep;
}

}  // namespace lumora::rtc::gst
