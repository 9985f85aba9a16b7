#include "rtc/fake/fake_desktop_capturer.h"

#include "rtc/fake/fake_state.h"

namespace lumora::rtc::fake {

FakeDesktopCapturer::FakeDesktopCapturer(std::shared_ptr<FakeState> state)
    : state_(std::move(state)), sources_{DesktopSource{"screen:0", "Screen 1", "screen"}} {}

QCoro::Task<std::vector<DesktopSource>> FakeDesktopCapturer::getSources() {
    auto state = state_;
    co_await state->step(Op::GetSources);
    // A named copy: QCoro's return_value(U&&) would move a member out.
    std::vector<DesktopSource> sources = sources_;
    co_return sources;
}

QCoro::Task<std::shared_ptr<MediaStream>> FakeDesktopCapturer::getDisplayMedia(
    MediaConstraints constraints) {
    auto state = state_;
    requests_.push_back(constraints);
    co_await state->step(Op::GetDisplayMedia);
    if (unavailable_) {
        throw ScreenUnavailable("no remote desktop");
    }
    if (sources_.empty()) {
        throw RtcError("no screen to capture");
    }
    const auto* wanted = constraints.is_object() ? &constraints : nullptr;
    if (wanted && wanted->contains("video") && (*wanted)["video"].is_object()) {
        const auto& video = (*wanted)["video"];
        if (video.contains("deviceId") && video["deviceId"].is_object() &&
            video["deviceId"].contains("exact") && video["deviceId"]["exact"].is_string()) {
            const auto id = video["deviceId"]["exact"].get<std::string>();
            bool found = false;
            for (const auto& s : sources_) {
                found = found || s.id == id;
            }
            if (!found) {
                throw RtcError("no source " + id);
            }
        }
    }
    const int n = state->nextNumber();
    auto stream = std::make_shared<FakeMediaStream>("stream" + std::to_string(n));
    auto track = std::make_shared<FakeTrack>(state, "screen" + std::to_string(n), "video");
    stream->addTrack(track);
    state->addLocalTrack(track);
    streams_.push_back(stream);
    co_return stream;
}

}  // namespace lumora::rtc::fake
