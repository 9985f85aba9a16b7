/*
 * Offers one fixed screen entry and makes its track from a GNOME remote desktop session, whose
 * PipeWire node feeds the frames and whose closing ends the track.
 */
#include "core/log.h"
#include "platform/gnome_remote_desktop.h"
#include "rtc/gst/gst_desktop_capturer.h"
#include "rtc/gst/pipewire_screen_source.h"

namespace lumora::rtc::gst {

std::vector<DesktopSource> waylandScreens() {
    return {{"screen:0", "Экран 1", "screen"}};
}

QCoro::Task<std::shared_ptr<VideoSourceTrack>> waylandScreenTrack(int framesPerSecond) {
    std::shared_ptr<platform::GnomeRemoteDesktop> desktop;
    try {
        desktop = co_await platform::GnomeRemoteDesktop::open();
    } catch (const std::exception& e) {
        core::logLine(std::string("[capture] no GNOME remote desktop: ") + e.what());
        throw ScreenUnavailable(e.what());
    }
    auto track = VideoSourceTrack::start(
        std::make_unique<PipeWireScreenSource>(desktop->node(), framesPerSecond), framesPerSecond);
    // The track takes hold of the session below, so a shared pointer in the session's callback
    // would form a cycle and keep both alive.
    const std::weak_ptr<VideoSourceTrack> weak = track;
    desktop->onClosed([weak] {
        if (auto t = weak.lock())
            t->endBySource();
    });
    track->hold(std::move(desktop));
    co_return track;
}

}  // namespace lumora::rtc::gst
