#pragma once
// The X11 screens of $DISPLAY as capture sources ("screen:N"), captured as they change
// (ximagesrc where the display cannot tell what changed), pointer drawn; on a Wayland
// desktop its primary monitor through the desktop's screen cast. Tracks it makes are
// reported to the engine for its frame processors.

#include <functional>
#include <memory>

#include "rtc/desktop_capturer.h"
#include "rtc/gst/video_source_track.h"

namespace lumora::rtc::gst {

class GstDesktopCapturer final : public DesktopCapturer {
public:
    using TrackStarted = std::function<void(const std::shared_ptr<VideoSourceTrack>&)>;
    explicit GstDesktopCapturer(TrackStarted started) : started_(std::move(started)) {}

    QCoro::Task<std::vector<DesktopSource>> getSources() override;
    // Default 15 frames per second and the first screen when the constraints name neither.
    QCoro::Task<std::shared_ptr<MediaStream>> getDisplayMedia(
        MediaConstraints constraints) override;

private:
    TrackStarted started_;
};

// The screens of the X display (platform part); empty when the display cannot be opened.
std::vector<DesktopSource> x11Screens();
// On Wayland the primary monitor, the one screen the desktop hands over.
std::vector<DesktopSource> waylandScreens();
// A track of the Wayland desktop's primary monitor, held open while the track runs.
// Throws ScreenUnavailable when the desktop hands no screen over.
QCoro::Task<std::shared_ptr<VideoSourceTrack>> waylandScreenTrack(int framesPerSecond);

}  // namespace lumora::rtc::gst
