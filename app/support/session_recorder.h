#pragma once
// One support session's recording: whether it runs and since when, the last error, the
// file just saved, and the 10-minute limit. The encoding itself is the backend's.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/support/recording_backend.h"
#include "app/support/saved_recording.h"
#include "core/clock.h"
#include "core/completion.h"
#include "core/lifetime.h"

namespace lumora::support {

class SessionRecorder {
public:
    static constexpr core::Duration kLimit{std::chrono::minutes(10)};

    // onChanged runs on every change of the state below (the session tells the device and
    // its own listeners). clock must outlive the recorder.
    SessionRecorder(std::unique_ptr<RecordingBackend> backend, core::Clock& clock,
                    std::function<void()> onChanged);
    ~SessionRecorder();
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    // True when recording started; false at once while starting, running or stopping,
    // and false when the backend failed (error() then says so).
    QCoro::Task<bool> start(std::string label);
    // Waits for a start in progress first; a stop already running yields its own result.
    // None when nothing was recording or the file could not be saved.
    QCoro::Task<std::optional<SavedRecording>> stop(bool atLimit = false);
    // Time since the start, zero when idle, never more than the limit.
    core::Duration elapsed() const;
    // Cancels the limit timer; the owner then stops the recording itself.
    void dispose();

    bool running() const { return startedAt_.has_value(); }
    bool starting() const { return starting_.has_value(); }
    bool stopping() const { return stopping_.has_value(); }
    const std::optional<std::string>& error() const { return error_; }
    bool atLimit() const { return atLimit_; }
    const std::optional<SavedRecording>& pendingSaved() const { return pendingSaved_; }
    // The screen announces the saved file once and then takes it.
    std::optional<SavedRecording> takePendingSaved();
    RecordingBackend& backend() { return *backend_; }

private:
    std::unique_ptr<RecordingBackend> backend_;
    core::Clock& clock_;
    std::function<void()> onChanged_;
    core::Lifetime life_;
    std::optional<core::WallTime> startedAt_;
    std::optional<SavedRecording> pendingSaved_;
    std::optional<std::string> error_;
    bool atLimit_ = false;
    core::Timer limitTimer_;
    // The start or stop under way; a second stop waits for the first one's result.
    std::optional<core::Completion<bool>> starting_;
    std::optional<core::Completion<std::optional<SavedRecording>>> stopping_;

    void notify();
};

}  // namespace lumora::support
