#pragma once
// The WebRTC engine: makes peer connections, the desktop capturer and renderers, and
// hosts per-frame processors on local tracks. Chosen once at start-up (GStreamer in the
// program, the fake in tests).

#include <memory>

#include "rtc/desktop_capturer.h"
#include "rtc/frame_processor.h"
#include "rtc/peer_connection.h"
#include "rtc/video_renderer.h"

namespace lumora::rtc {

class Engine {
public:
    virtual ~Engine() = default;
    // Throws RtcError for a configuration the engine cannot use.
    virtual QCoro::Task<std::shared_ptr<PeerConnection>> createPeerConnection(
        RtcConfiguration configuration) = 0;
    virtual DesktopCapturer& desktopCapturer() = 0;
    virtual std::unique_ptr<VideoRenderer> createRenderer() = 0;
    // Installs (or, with null, removes) the processor of a local video track; false when
    // no live local track has that id.
    virtual bool setFrameProcessor(const std::string& trackId,
                                   std::shared_ptr<FrameProcessor> processor) = 0;
};

}  // namespace lumora::rtc
