#pragma once
// A fake desktop capturer with a scriptable list of sources (empty: a machine with no
// screen); records every display-media request.

#include <memory>
#include <vector>

#include "rtc/desktop_capturer.h"
#include "rtc/fake/fake_media_stream.h"

namespace lumora::rtc::fake {

class FakeState;

class FakeDesktopCapturer final : public DesktopCapturer {
public:
    explicit FakeDesktopCapturer(std::shared_ptr<FakeState> state);

    QCoro::Task<std::vector<DesktopSource>> getSources() override;
    // A stream "stream<n>" with one video track "screen<n>". Throws RtcError when there is
    // no source, or when "video.deviceId.exact" names none of them.
    QCoro::Task<std::shared_ptr<MediaStream>> getDisplayMedia(
        MediaConstraints constraints) override;

    // While set, getDisplayMedia throws ScreenUnavailable (a desktop that hands no screen over).
    void setUnavailable(bool unavailable) { unavailable_ = unavailable; }
    // Default: one screen {"screen:0", "Screen 1"}.
    void setSources(std::vector<DesktopSource> sources) { sources_ = std::move(sources); }
    const std::vector<MediaConstraints>& requests() const { return requests_; }
    // Streams handed out, in order.
    const std::vector<std::shared_ptr<FakeMediaStream>>& streams() const { return streams_; }

private:
    std::shared_ptr<FakeState> state_;
    std::vector<DesktopSource> sources_;
    bool unavailable_ = false;
    std::vector<MediaConstraints> requests_;
    std::vector<std::shared_ptr<FakeMediaStream>> streams_;
};

}  // namespace lumora::rtc::fake
