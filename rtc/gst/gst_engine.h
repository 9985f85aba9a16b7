#pragma once
// The WebRTC engine on GStreamer: webrtcbin peer connections, X11 screen capture and
// renderers. Create and use it on the main thread.

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "rtc/engine.h"
#include "rtc/gst/gst_desktop_capturer.h"
#include "rtc/gst/video_source_track.h"

namespace lumora::rtc::gst {

class GstEngine final : public Engine {
public:
    // When GStreamer is set up (its registry read, or on a new installation built by
    // scanning every plug-in): before the constructor returns, or on a thread of its own
    // so a program's start-up does not wait for it; the engine's calls then wait until it
    // is done, and so must any other use of GStreamer (ensureGstInitialized).
    enum class Setup { now, inBackground };

    // relayOnly: every peer connection uses relay candidates only, whatever its
    // configuration asks for.
    explicit GstEngine(bool relayOnly = false, Setup setup = Setup::now);
    ~GstEngine() override;
    GstEngine(const GstEngine&) = delete;
    GstEngine& operator=(const GstEngine&) = delete;

    QCoro::Task<std::shared_ptr<PeerConnection>> createPeerConnection(
        RtcConfiguration configuration) override;
    DesktopCapturer& desktopCapturer() override { return capturer_; }
    std::unique_ptr<VideoRenderer> createRenderer() override;
    bool setFrameProcessor(const std::string& trackId,
                           std::shared_ptr<FrameProcessor> processor) override;

    // A local track of a moving test pattern (tests, benchmarks), known to setFrameProcessor.
    std::shared_ptr<VideoSourceTrack> createTestPatternTrack(int width, int height,
                                                             int framesPerSecond);
    // A local track from any raw-video source fragment, known to setFrameProcessor.
    std::shared_ptr<VideoSourceTrack> createSourceTrack(const std::string& sourceDescription,
                                                        int framesPerSecond);

private:
    void remember(const std::shared_ptr<VideoSourceTrack>& track);

    const bool relayOnly_;
    GstDesktopCapturer capturer_;
    std::map<std::string, std::weak_ptr<VideoSourceTrack>> tracks_;
    std::thread setUp_;
};

}  // namespace lumora::rtc::gst
