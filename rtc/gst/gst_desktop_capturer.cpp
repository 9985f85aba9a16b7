/*
 * Turns a capture request into a running video track, wrapped in a stream with a fresh id. The
 * desktop kind picks both the source list and the way to capture. Constraints are read leniently:
 * a field of an unexpected type leaves the first screen or the default rate in place, while an
 * empty source list or an unlisted id throws RtcError. Both branches hand the track to started_
 * before the stream is returned.
 */
#include "rtc/gst/gst_desktop_capturer.h"

#include <cmath>
#include <cstdlib>

#include "core/random.h"
#include "platform/desktop_kind.h"
#include "rtc/gst/damage_screen_source.h"
#include "rtc/gst/gst_media_stream.h"
#include "rtc/gst/gst_refs.h"

namespace lumora::rtc::gst {

namespace {

constexpr int kDefaultFramesPerSecond = 15;

}  // namespace

namespace {

bool wayland() {
    return platform::currentDesktopKind() == platform::DesktopKind::wayland;
}

}  // namespace

QCoro::Task<std::vector<DesktopSource>> GstDesktopCapturer::getSources() {
    co_return wayland() ? waylandScreens() : x11Screens();
}

QCoro::Task<std::shared_ptr<MediaStream>> GstDesktopCapturer::getDisplayMedia(
    MediaConstraints constraints) {
    const auto sources = wayland() ? waylandScreens() : x11Screens();
    if (sources.empty())
        throw RtcError("no screen to capture");
    const nlohmann::json video =
        constraints.is_object() ? constraints.value("video", nlohmann::json()) : nlohmann::json();
    std::string id = sources.front().id;
    int fps = kDefaultFramesPerSecond;
    if (video.is_object()) {
        // The id may come as {"exact": "screen:1"} or as a plain "screen:1"; both select the same
        // source.
        const auto device = video.value("deviceId", nlohmann::json());
        if (device.is_object() && device.contains("exact") && device["exact"].is_string()) {
            id = device["exact"].get<std::string>();
        } else if (device.is_string()) {
            id = device.get<std::string>();
        }
        const auto mandatory = video.value("mandatory", nlohmann::json());
        if (mandatory.is_object() && mandatory.contains("frameRate") &&
            mandatory["frameRate"].is_number()) {
            // A fractional rate is rounded to the nearest whole number, so 29.97 gives 30.
            fps = static_cast<int>(std::lround(mandatory["frameRate"].get<double>()));
        }
    }
    // Only an id from the list goes further, so on X11 the text put into the pipeline description
    // below is a screen number.
    bool known = false;
    for (const auto& s : sources) known = known || s.id == id;
    if (!known)
        throw RtcError("unknown capture source: " + id);
    if (wayland()) {
        auto track = co_await waylandScreenTrack(fps);
        // Reported before the caller gets the stream, so the receiver of started_ already knows
        // the track when its id is first used.
        if (started_)
            started_(track);
        co_return std::make_shared<GstMediaStream>(
            core::uuidV4(), std::vector<std::shared_ptr<MediaStreamTrack>>{track});
    }
    const std::string screen = id.substr(id.find(':') + 1);
    // The display name picks the screen (":1.0" is display 1, screen 0).
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":0";
    // The dot is looked for after the last colon, so dots in a host name stay. With DISPLAY ":1.0"
    // and id "screen:1", ".0" is cut and ":1.1" is opened.
    const auto colon = display.rfind(':');
    const auto dot = display.find('.', colon == std::string::npos ? 0 : colon);
    if (dot != std::string::npos)
        display.erase(dot);
    // Captured as it changes; ximagesrc, which grabs the whole screen at every tick, only
    // where the display lacks what that needs.
    ensureGstInitialized();  // the source describes its frames in GStreamer's terms
    std::shared_ptr<VideoSourceTrack> track;
    if (auto damage = DamageScreenSource::open(display + "." + screen, fps)) {
        track = VideoSourceTrack::start(std::move(damage), fps);
    } else {
        // The rate is asked of ximagesrc itself, so it grabs no frame that would be dropped.
        track = VideoSourceTrack::start("ximagesrc display-name=\"" + display + "." + screen +
                                            "\" use-damage=false show-pointer=true ! "
                                            "video/x-raw,framerate=" +
                                            std::to_string(fps) + "/1",
                                        fps);
    }
    if (started_)
        started_(track);
    co_return std::make_shared<GstMediaStream>(
        core::uuidV4(), std::vector<std::shared_ptr<MediaStreamTrack>>{track});
}

}  // namespace lumora::rtc::gst
