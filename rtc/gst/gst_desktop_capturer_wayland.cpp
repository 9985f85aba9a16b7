#include "core/log.h"
#include "platform/gnome_remote_desktop.h"
#include "rtc/gst/damage_screen_source.h"
#include "rtc/gst/gst_desktop_capturer.h"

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
    // Mutter sends a frame only when the screen changes; pipewiresrc hands the last one on
    // again once a second, as the X11 capture does on a still screen. always-copy: the
    // buffers go back to the compositor while the encoder may still read a frame.
    auto track = VideoSourceTrack::start(
        "pipewiresrc path=" + std::to_string(desktop->node()) +
            " always-copy=true keepalive-time=" + std::to_string(DamageScreenSource::kKeepAliveMs),
        framesPerSecond);
    const std::weak_ptr<VideoSourceTrack> weak = track;
    desktop->onClosed([weak] {
        if (auto t = weak.lock())
            t->endBySource();
    });
    track->hold(std::move(desktop));
    co_return track;
}

}  // namespace lumora::rtc::gst
