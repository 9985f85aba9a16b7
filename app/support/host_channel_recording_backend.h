#pragma once
// Records what a session shows through the host's recorder channel "lumora/recorder":
// the renderer's latest picture, scaled to the recording's width, 8 times a second.

#include <QImage>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/support/pointer_geometry.h"
#include "app/support/recording_backend.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "platform/messenger.h"
#include "platform/process_runner.h"

namespace lumora::support {

class HostChannelRecordingBackend final : public RecordingBackend {
public:
    static constexpr core::Duration kCaptureInterval{125};
    static constexpr int kFps = 8;
    static constexpr int kBitrate = 2'000'000;

    struct Sources {
        // The session's video size in logical pixels.
        std::function<SizeF()> videoSize;
        // The renderer's latest picture; a null image while there is none.
        std::function<QImage()> latestFrame;
    };

    // messenger, clock and runner must outlive the backend; folder is where recordings go
    // (created on start).
    HostChannelRecordingBackend(platform::Messenger& messenger, core::Clock& clock,
                                platform::ProcessRunner& runner, std::string folder,
                                Sources sources);
    ~HostChannelRecordingBackend() override;

    // Makes one backend per session over the given sources; the arguments must outlive
    // every backend it makes.
    static std::function<std::unique_ptr<RecordingBackend>(Sources)> factory(
        platform::Messenger& messenger, core::Clock& clock, platform::ProcessRunner& runner,
        std::string folder);

    QCoro::Task<void> start(std::string fileName) override;
    QCoro::Task<SavedRecording> stop() override;
    void reveal(const SavedRecording& saved) override;

    bool capturing() const { return id_.has_value(); }

private:
    platform::Messenger& messenger_;
    core::Clock& clock_;
    platform::ProcessRunner& runner_;
    std::string folder_;
    Sources sources_;
    core::Lifetime life_;
    std::optional<std::int32_t> id_;  // the host's recording id
    std::optional<std::string> path_;
    int width_ = 0;
    core::Timer captureTimer_;
    bool busy_ = false;
    core::SteadyTime stopwatchStart_{};

    QCoro::Task<void> _capture();
};

}  // namespace lumora::support
