#pragma once
// A screen the desktop hands over as a PipeWire stream (a Wayland compositor's screen
// cast), read by pipewiresrc and converted to I420. The compositor sends a frame only when
// the screen changes, at a variable rate: the newest frame is handed on at most at the
// asked rate, never dropped for good (a frame that comes too soon goes at the end of the
// period unless a newer one replaced it), and a still screen's last frame is handed on
// again once a second, as the X11 capture does. Linux only.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "rtc/gst/gst_refs.h"
#include "rtc/gst/video_source_track.h"

namespace lumora::rtc::gst {

class PipeWireScreenSource final : public FrameSource {
public:
    // node: the PipeWire node of the stream. Throws RtcError when the pipeline cannot be made.
    PipeWireScreenSource(std::uint32_t node, int framesPerSecond);
    ~PipeWireScreenSource() override;

    void start(Deliver deliver) override;
    void stop() override;

private:
    void onSample(SamplePtr sample);
    void run();

    GstElement* pipeline_ = nullptr;
    int periodMs_;
    Deliver deliver_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    SamplePtr newest_;
    bool stopping_ = false;
};

}  // namespace lumora::rtc::gst
