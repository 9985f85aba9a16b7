// Recordings on GStreamer: appsrc → convert → scale to fit with black bars → x264 →
// h264parse → fragmented mp4mux → the file we created. Fragments of one second carry their
// own index, so whatever reached the disk before a crash still plays; the queue of
// frames waiting for the encoder is appsrc's own.
#include <fcntl.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "host/recording_writer.h"
#include "rtc/gst/gst_refs.h"

namespace lumora::host {
namespace {

// In frames. push() compares the level with it, and appsrc gets the same number as its own limit.
constexpr guint64 kQueueLimit = 4;
constexpr int kFragmentMs = 1000;

std::string failed(const std::string& step, const std::string& message) {
    return step + " failed: " + message;
}

class GstRecordingWriter final : public RecordingWriter {
public:
    explicit GstRecordingWriter(const RecordingFormat& format) : format_(format) {}

    // The order matters. Setting the pipeline to NULL ends its streaming threads, so after that
    // nothing writes to fd_ or calls onBusMessage with this object. Then the file is removed
    // unless the end of the stream was reached, and the descriptor is closed last, because
    // removeOwnFile() still needs it and fdsink does not close it.
    ~GstRecordingWriter() override {
        if (pipeline_ != nullptr) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
        bool kept = false;
        {
            std::lock_guard lock(mutex_);
            kept = kept_;
        }
        if (fd_ >= 0) {
            if (!kept) {
                removeOwnFile();
            }
            ::close(fd_);
        }
    }

    // Empty when frames can be pushed.
    std::string setUp() {
        // O_EXCL makes the call fail when the path exists. fd_ then stays negative, and the
        // destructor removes nothing.
        fd_ = ::open(format_.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            return failed("create file", std::strerror(errno));
        }
        // A key frame at least every two seconds: 60 frames at 30 fps.
        const int keyInterval = std::max(1, format_.fps * 2);
        // x264enc takes kbit/s: 2,500,000 becomes 2500, and 999, which divides to 0, is raised to
        // 1.
        const int kbps = std::clamp(format_.bitrate / 1000, 1, 2048000);
        // With add-borders and square pixels a picture keeps its shape: 1920x1080 put into
        // 1280x960 is scaled to 1280x720, with 120 black rows above and below. format=time matches
        // the nanosecond timestamps push() sets, and sync=false writes data as it comes instead of
        // by those timestamps.
        const std::string description =
            "appsrc name=src format=time ! videoconvert ! videoscale add-borders=true ! "
            "video/x-raw,format=I420,width=" +
            std::to_string(format_.width) + ",height=" + std::to_string(format_.height) +
            ",pixel-aspect-ratio=1/1 ! x264enc speed-preset=veryfast bframes=0 rc-lookahead=8 "
            "bitrate=" +
            std::to_string(kbps) + " key-int-max=" + std::to_string(keyInterval) +
            " ! h264parse ! mp4mux fragment-duration=" + std::to_string(kFragmentMs) +
            " ! fdsink sync=false fd=" + std::to_string(fd_);
        rtc::gst::ensureGstInitialized();  // the program sets GStreamer up in the background
        GError* error = nullptr;
        pipeline_ = gst_parse_launch(description.c_str(), &error);
        // The parser can set an error and still return a pipeline, so the error decides, and
        // whatever was returned stays in pipeline_ for the destructor.
        if (error != nullptr) {
            std::string text = failed("pipeline", error->message);
            g_error_free(error);
            return text;
        }
        rtc::gst::ElementPtr src(gst_bin_get_by_name(GST_BIN(pipeline_), "src"));
        src_ = GST_APP_SRC(src.get());
        gst_app_src_set_max_buffers(src_, kQueueLimit);
        GstBus* bus = gst_element_get_bus(pipeline_);
        // Runs on the thread that posts the message, so no main loop has to watch the bus. It is
        // set before PLAYING so that an error during the start is caught too.
        gst_bus_set_sync_handler(bus, &GstRecordingWriter::onBusMessage, this, nullptr);
        gst_object_unref(bus);
        // Only an outright failure counts. The change normally completes later, since the sink has
        // nothing to show before the first frame; later errors arrive through onBusMessage().
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            return failed("pipeline", "cannot start");
        }
        return {};
    }

    bool push(RecordingFrame frame) override {
        {
            std::lock_guard lock(mutex_);
            if (finishing_ || !failure_.empty()) {
                return false;
            }
        }
        // Times must strictly rise: after a frame at 100 ms, another at 100 is dropped. The
        // comparison is with the last frame appsrc accepted, not with one that was dropped.
        if (pushed_ > 0 && frame.ms <= lastMs_) {
            return false;
        }
        // appsrc is not set to block, so it would queue past its limit; the count here is what
        // drops the frame.
        if (gst_app_src_get_current_level_buffers(src_) >= kQueueLimit) {
            return false;
        }
        if (pushed_ == 0) {
            firstMs_ = frame.ms;
        }
        // The caps start at 0x0, so the first frame sets them as well. A source that changes size
        // in mid-recording gets new caps, while the output size stays fixed by the pipeline.
        if (frame.width != capsWidth_ || frame.height != capsHeight_) {
            setCaps(frame.width, frame.height);
        }
        // The pixels are wrapped, not copied: the vector moves to the heap and the buffer's free
        // function deletes it when the last reference goes, possibly on a streaming thread.
        auto* bytes = new std::vector<std::uint8_t>(std::move(frame.rgba));
        GstBuffer* buffer = gst_buffer_new_wrapped_full(
            GST_MEMORY_FLAG_READONLY, bytes->data(), bytes->size(), 0, bytes->size(), bytes,
            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
        // Relative to the first frame, so the file starts at 0: with a first frame at 5000 ms, one
        // at 5033 gets 33,000,000 ns.
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(frame.ms - firstMs_) * GST_MSECOND;
        GST_BUFFER_DURATION(buffer) = GST_SECOND / static_cast<GstClockTime>(format_.fps);
        // appsrc takes the buffer over even when it refuses it, so there is nothing to free here.
        if (gst_app_src_push_buffer(src_, buffer) != GST_FLOW_OK) {
            return false;
        }
        lastMs_ = frame.ms;
        ++pushed_;
        return true;
    }

    std::string failure() const override {
        std::lock_guard lock(mutex_);
        return failure_;
    }

    void finish(Done onFinished) override {
        std::string early;
        {
            // Failure check and handover of the callback happen under one lock. An error from a
            // streaming thread therefore either is seen here or finds onFinished_ in complete(),
            // and is reported once.
            std::lock_guard lock(mutex_);
            if (!failure_.empty()) {
                early = failure_;
            } else if (pushed_ == 0) {
                // kept_ stays false in this case, so the destructor removes the empty file.
                early = "no frames were recorded";
            } else {
                finishing_ = true;
                onFinished_ = std::move(onFinished);
            }
        }
        if (!early.empty()) {
            // NOLINTNEXTLINE(bugprone-use-after-move): moved only when early stayed empty
            onFinished(early);
            return;
        }
        // Queued behind the waiting frames: they are still encoded and the muxer ends the file
        // before the EOS message reaches onBusMessage().
        gst_app_src_end_of_stream(src_);
    }

private:
    void setCaps(int width, int height) {
        rtc::gst::CapsPtr caps(gst_caps_new_simple(
            "video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT, width, "height",
            G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, format_.fps, 1,
            "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
        gst_app_src_set_caps(src_, caps.get());
        capsWidth_ = width;
        capsHeight_ = height;
    }

    // Streaming threads: the end of the file or a failure (a write error, a full disk).
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer user) {
        auto* self = static_cast<GstRecordingWriter*>(user);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
            self->complete({});
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            self->complete(failed("write", error != nullptr ? error->message : "unknown error"));
            if (error != nullptr) {
                g_error_free(error);
            }
        }
        // A handler that returns GST_BUS_DROP has to release the message itself. Passing messages
        // on would pile them up, as nothing reads this bus.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    // The first result stands: a later message changes neither kept_ nor failure_. An error before
    // finish() finds no callback and is only stored for failure(). The callback is called after
    // the lock is released, so it may call back into the writer.
    void complete(const std::string& error) {
        Done done;
        {
            std::lock_guard lock(mutex_);
            if (kept_ || !failure_.empty()) {
                return;
            }
            if (error.empty()) {
                kept_ = true;
            } else {
                failure_ = error;
            }
            done = std::move(onFinished_);
        }
        if (done) {
            done(error);
        }
    }

    // Only the file this writer created: a file put in its place meanwhile stays.
    void removeOwnFile() {
        struct stat own {
        }, named{};
        // Device and inode together identify a file. The number cannot pass to a new file while
        // fd_ holds this one open.
        if (::fstat(fd_, &own) == 0 && ::stat(format_.path.c_str(), &named) == 0 &&
            own.st_dev == named.st_dev && own.st_ino == named.st_ino) {
            ::unlink(format_.path.c_str());
        }
    }

    const RecordingFormat format_;
    int fd_ = -1;
    GstElement* pipeline_ = nullptr;
    GstAppSrc* src_ = nullptr;  // owned by the pipeline
    // Main thread only.
    std::int64_t pushed_ = 0;
    std::int64_t firstMs_ = 0;
    std::int64_t lastMs_ = 0;
    int capsWidth_ = 0;
    int capsHeight_ = 0;
    // Shared with the streaming threads.
    mutable std::mutex mutex_;
    std::string failure_;
    bool finishing_ = false;
    bool kept_ = false;
    Done onFinished_;
};

}  // namespace

std::unique_ptr<RecordingWriter> RecordingWriter::start(
    const RecordingFormat& format,
    // NOLINTNEXTLINE(performance-unnecessary-value-param): the Windows writer keeps it
    Done onReady) {
    rtc::gst::ensureGstInitialized();
    auto writer = std::make_unique<GstRecordingWriter>(format);
    // Set-up runs to its end here, so onReady is called before start() returns. After an error the
    // writer is returned all the same, and destroying it cleans up.
    onReady(writer->setUp());
    return writer;
}

}  // namespace lumora::host
