#pragma once
// The WebRTC engine on GStreamer: webrtcbin peer connections, X11 screen capture and
// renderers. Create and use it on the main thread.

#include <map>
#include <memory>
#include <mutex>

#include "rtc/engine.h"
#include "rtc/gst/gst_desktop_capturer.h"
#include "rtc/gst/video_source_track.h"

namespace lumora::rtc::gst {

class GstEngine final : public Engine {
public:
    // relayOnly: every peer connection uses relay candidates only, whatever its
    // configuration asks for.
    explicit GstEngine(bool relayOnly = false);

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
};

}  // namespace lumora::rtc::gst
