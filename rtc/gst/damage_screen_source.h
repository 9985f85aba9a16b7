#pragma once
// One X11 screen captured as it changes: XDamage tells what was drawn, XShm fetches those
// rows, and only the changed rectangles are converted to I420. A change is grabbed as soon
// as it is reported, within a budget of frames a second (FramePacer): a change beyond it is
// shown by the next grab, never held as a stale picture. A still screen is not
// grabbed at all: the last frame is handed on again once a second, so encoders and filters
// downstream keep a picture to refresh. The pointer is drawn in and followed by polling. A
// change of the screen's size is followed with frames of the new size.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "rtc/gst/video_source_track.h"

namespace lumora::rtc::gst {

class DamageScreenSource final : public FrameSource {
public:
    static constexpr int kKeepAliveMs = 1000;

    // display: an X display name with its screen (":1.0"). Null when the display lacks what
    // this needs (a local display with the DAMAGE, XFIXES and MIT-SHM extensions). Main thread.
    static std::unique_ptr<DamageScreenSource> open(const std::string& display,
                                                    int framesPerSecond);
    ~DamageScreenSource() override;

    void start(Deliver deliver) override;
    void stop() override;

private:
    struct X;  // the X connection and its resources (Xlib stays out of this header)
    DamageScreenSource(std::unique_ptr<X> x, int framesPerSecond);
    void run();

    std::unique_ptr<X> x_;
    int framesPerSecond_;
    int periodMs_;
    Deliver deliver_;
    std::thread thread_;
    int wake_ = -1;  // eventfd that ends the capture thread's wait
    std::atomic<bool> stopping_ = false;
};

}  // namespace lumora::rtc::gst
