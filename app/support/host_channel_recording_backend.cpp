#include "app/support/host_channel_recording_backend.h"

#include <filesystem>
#include <system_error>

#include "app/support/recording_files.h"
#include "core/detached.h"
#include "core/log.h"
#include "platform/file_reveal.h"

namespace lumora::support {

namespace {

const std::string kChannel = "lumora/recorder";

// Call only with an unsuccessful result. An error without a message is described by its code
// instead.
std::string failureText(const platform::MethodResult& result) {
    if (result.isNotImplemented()) {
        return "recorder channel not available";
    }
    const auto& message = result.error().message;
    return message.empty() ? result.error().code + " failed" : message;
}

// Rows top-down, four bytes per pixel in the order red, green, blue, alpha.
platform::MethodValue::Bytes rgbaBytes(const QImage& image) {
    // The image must already be in a four-byte format, as _capture makes it. For 640x360 a row is
    // 2560 bytes, the whole 921600, and row 2 starts at 5120.
    const int rowBytes = image.width() * 4;
    platform::MethodValue::Bytes bytes(static_cast<std::size_t>(rowBytes) * image.height());
    // Copied row by row, so the result is tightly packed whatever the image's own line stride.
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        std::copy(row, row + rowBytes, bytes.begin() + static_cast<std::ptrdiff_t>(y) * rowBytes);
    }
    return bytes;
}

// Built outside the coroutines: GCC 12 rejects braced maps of literals inside them.
platform::MethodValue startArguments(const std::string& path, int width, int height) {
    return platform::MethodValue::Map{
        {"path", path},
        {"width", width},
        {"height", height},
        {"fps", HostChannelRecordingBackend::kFps},
        {"bitrate", HostChannelRecordingBackend::kBitrate},
    };
}

platform::MethodValue frameArguments(std::int32_t id, const QImage& image, std::int64_t ms) {
    return platform::MethodValue::Map{
        {"id", id},
        {"rgba", rgbaBytes(image)},
        {"width", image.width()},
        {"height", image.height()},
        {"ms", ms},
    };
}

platform::MethodValue stopArguments(std::int32_t id) {
    return platform::MethodValue::Map{{"id", id}};
}

}  // namespace

HostChannelRecordingBackend::HostChannelRecordingBackend(platform::Messenger& messenger,
                                                         core::Clock& clock,
                                                         platform::ProcessRunner& runner,
                                                         std::string folder, Sources sources)
    : messenger_(messenger),
      clock_(clock),
      runner_(runner),
      folder_(std::move(folder)),
      sources_(std::move(sources)) {}

std::function<std::unique_ptr<RecordingBackend>(HostChannelRecordingBackend::Sources)>
HostChannelRecordingBackend::factory(platform::Messenger& messenger, core::Clock& clock,
                                     platform::ProcessRunner& runner, std::string folder) {
    return [&messenger, &clock, &runner, folder = std::move(folder)](Sources sources) {
        return std::make_unique<HostChannelRecordingBackend>(messenger, clock, runner, folder,
                                                             std::move(sources));
    };
}

HostChannelRecordingBackend::~HostChannelRecordingBackend() {
    // Start and capture coroutines still awaiting the host then find their token dead and leave
    // the members alone.
    life_.end();
}

QCoro::Task<void> HostChannelRecordingBackend::start(std::string fileName) {
    std::error_code ec;
    makeRecordingFolder(pathFromUtf8(folder_), ec);
    if (ec) {
        throw RecordingError("cannot create folder: " + ec.message());
    }
    const std::string path = uniqueRecordingPath(folder_, fileName);
    const SizeF size = sources_.videoSize ? sources_.videoSize() : SizeF{16, 9};
    const auto [width, height] = windowsRecordingSize(size.width, size.height);

    const core::Alive alive = life_.alive();
    const platform::MethodResult result =
        co_await messenger_.invokeMethod(kChannel, "start", startArguments(path, width, height));
    if (!alive) {
        co_return;
    }
    if (!result.isSuccess()) {
        throw RecordingError(failureText(result));
    }
    id_ = static_cast<std::int32_t>(result.value().intOr(0));
    path_ = path;
    width_ = width;
    stopwatchStart_ = clock_.steadyNow();
    captureTimer_ = clock_.periodic(
        kCaptureInterval, [this] { core::startDetached(_capture(), "[recorder] frame"); });
    core::startDetached(_capture(), "[recorder] frame");
}

QCoro::Task<void> HostChannelRecordingBackend::_capture() {
    // While the previous frame awaits its reply, this one is skipped rather than queued, so a slow
    // host lowers the frame rate instead of piling up pictures.
    if (!id_ || busy_ || !sources_.latestFrame) {
        co_return;
    }
    const QImage picture = sources_.latestFrame();
    if (picture.isNull() || picture.width() <= 0) {
        co_return;
    }
    busy_ = true;
    // Read before scaling and converting, so the time spent on them does not shift the frame's
    // timestamp.
    const std::int64_t ms =
        std::chrono::duration_cast<core::Duration>(clock_.steadyNow() - stopwatchStart_).count();
    const core::Alive alive = life_.alive();
    try {
        const QImage image = picture.scaledToWidth(width_, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_RGBA8888);
        if (!image.isNull()) {
            const platform::MethodResult result = co_await messenger_.invokeMethod(
                kChannel, "frame", frameArguments(*id_, image, ms));
            if (alive && !result.isSuccess()) {
                core::logLine("[recorder] frame: " + failureText(result));
                // The host refuses frames only once the recording has failed: no more
                // captures, and the owner learns it now rather than at the limit.
                if (result.isError() && id_) {
                    // Not reached once stop() has cleared id_, so a late refusal is only logged.
                    // busy_ is reset before the report and no member is touched after it.
                    captureTimer_.cancel();
                    busy_ = false;
                    reportFailure();
                    co_return;
                }
            }
        }
    } catch (const std::exception& e) {
        core::logLine(std::string("[recorder] frame: ") + e.what());
    }
    if (alive) {
        busy_ = false;
    }
}

QCoro::Task<SavedRecording> HostChannelRecordingBackend::stop() {
    captureTimer_.cancel();
    // Both are emptied before the await: a capture starting meanwhile sends nothing, and a second
    // stop() throws "not recording", even if the host fails this one. A frame already sent is not
    // waited for.
    const auto id = std::exchange(id_, std::nullopt);
    const auto path = std::exchange(path_, std::nullopt);
    if (!id || !path) {
        throw RecordingError("not recording");
    }
    // From here on only locals are used, so no life token is needed.
    const platform::MethodResult result =
        co_await messenger_.invokeMethod(kChannel, "stop", stopArguments(*id));
    if (!result.isSuccess()) {
        throw RecordingError(failureText(result));
    }
    co_return SavedRecording{*path};
}

void HostChannelRecordingBackend::reveal(const SavedRecording& saved) {
    if (!platform::revealFile(saved.path, runner_)) {
        core::logLine("[recorder] reveal: the file manager could not be started");
    }
}

}  // namespace lumora::support
