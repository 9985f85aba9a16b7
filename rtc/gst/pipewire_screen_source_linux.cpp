#include "rtc/gst/pipewire_screen_source.h"

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <chrono>

#include "rtc/gst/damage_screen_source.h"
#include "rtc/gst/pipeline_bus.h"
#include "rtc/types.h"

namespace lumora::rtc::gst {

PipeWireScreenSource::PipeWireScreenSource(std::uint32_t node, int framesPerSecond)
    : periodMs_(1000 / std::max(framesPerSecond, 1)) {
    ensureGstInitialized();
    // always-copy: the compositor gets its buffers back at once while a frame waits here.
    // keepalive-time: pipewiresrc repeats the last frame when none came for that long.
    // videorate is left out: it cannot limit a variable-rate stream.
    const std::string description =
        "pipewiresrc path=" + std::to_string(node) +
        " always-copy=true keepalive-time=" + std::to_string(DamageScreenSource::kKeepAliveMs) +
        " ! videoconvert ! video/x-raw,format=I420 ! "
        "appsink name=sink sync=false max-buffers=2 drop=true";
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    if (error) {
        std::string message = error->message;
        g_error_free(error);
        if (pipeline_)
            gst_object_unref(pipeline_);
        throw RtcError("screen cast pipeline: " + message);
    }
    handleBusInline(pipeline_, "screen cast");
}

PipeWireScreenSource::~PipeWireScreenSource() {
    stop();
    gst_object_unref(pipeline_);
}

void PipeWireScreenSource::start(Deliver deliver) {
    deliver_ = std::move(deliver);
    ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline_), "sink"));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer user) {
        SamplePtr sample(gst_app_sink_pull_sample(appsink));
        if (sample)
            static_cast<PipeWireScreenSource*>(user)->onSample(std::move(sample));
        return GST_FLOW_OK;
    };
    // The pipeline is stopped in stop() before this goes away, so a raw pointer is safe.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);
    thread_ = std::thread([this] { run(); });
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stop();
        throw RtcError("screen cast did not start");
    }
}

void PipeWireScreenSource::stop() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        newest_.reset();
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void PipeWireScreenSource::onSample(SamplePtr sample) {
    {
        std::lock_guard lock(mutex_);
        newest_ = std::move(sample);  // an older frame still waiting is replaced
    }
    wake_.notify_all();
}

void PipeWireScreenSource::run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now() - std::chrono::milliseconds(periodMs_);
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || newest_; });
        // Not sooner than a period after the last frame handed on.
        wake_.wait_until(lock, last + std::chrono::milliseconds(periodMs_),
                         [this] { return stopping_; });
        if (stopping_)
            return;
        SamplePtr sample = std::move(newest_);
        if (!sample)
            continue;
        last = Clock::now();
        lock.unlock();
        deliver_(sample.get());
        lock.lock();
    }
}

}  // namespace lumora::rtc::gst
