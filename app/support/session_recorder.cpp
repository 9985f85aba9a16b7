/*
 * Runs one recording at a time over the backend and keeps the state that the session shows. start
 * and stop are coroutines that publish a completion while they work, so a stop can wait for a
 * pending start and a second stop can share the first one's result. The time limit and a backend
 * failure both end in the same stop. After each wait on the backend the code checks that the
 * recorder still exists before it touches a member.
 */
#include "app/support/session_recorder.h"

#include <algorithm>

#include "app/support/recording_files.h"
#include "core/detached.h"
#include "core/log.h"

namespace lumora::support {

SessionRecorder::SessionRecorder(std::unique_ptr<RecordingBackend> backend, core::Clock& clock,
                                 std::function<void()> onChanged)
    : backend_(std::move(backend)), clock_(clock), onChanged_(std::move(onChanged)) {
    // A recording that failed while running is stopped at once; the stop reports it.
    backend_->onFailure([this] {
        // The recorder is passed as a parameter, not captured: parameters live in the coroutine's
        // frame, while captures would die with the temporary lambda.
        core::startDetached(
            [](SessionRecorder* self) -> QCoro::Task<void> { co_await self->stop(); }(this),
            "[recorder] failure stop");
    });
}

SessionRecorder::~SessionRecorder() = default;

void SessionRecorder::notify() {
    if (onChanged_) {
        onChanged_();
    }
}

QCoro::Task<bool> SessionRecorder::start(std::string label) {
    if (running() || starting() || stopping()) {
        co_return false;
    }
    // Marked as starting before the backend is asked, so a backend that answers at once
    // cannot leave a finished start behind.
    const core::Completion<bool> op;
    starting_ = op;
    error_.reset();
    notify();

    const core::Alive alive = life_.alive();
    const core::WallTime time = clock_.now();
    std::string failure;
    try {
        co_await backend_->start(recordingFileName(label, time));
    } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty()) {
            failure = "failed";
        }
    }
    // The members are gone here, but the local op can still answer whoever waits for this start.
    if (!alive) {
        op.complete(false);
        co_return false;
    }
    const bool ok = failure.empty();
    if (ok) {
        // This is the time read before the backend was asked, the same as in the file name, so
        // elapsed() includes the backend's start-up.
        startedAt_ = time;
        atLimit_ = false;
        limitTimer_ = clock_.singleShot(kLimit, [this] {
            core::startDetached(
                [](SessionRecorder* self) -> QCoro::Task<void> { co_await self->stop(true); }(this),
                "[recorder] limit stop");
        });
    } else {
        core::logLine("[recorder] start: " + failure);
        error_ = "Не удалось начать запись";
    }
    // The state is settled before op completes, so a waiting stop that resumes finds starting()
    // false and running() already right.
    starting_.reset();
    notify();
    op.complete(ok);
    co_return ok;
}

QCoro::Task<std::optional<SavedRecording>> SessionRecorder::stop(bool atLimit) {
    const core::Alive alive = life_.alive();
    if (const auto pending = starting_) {
        co_await pending->wait();
        if (!alive) {
            co_return std::nullopt;
        }
    }
    // Looked at only after the wait for the start: of two stops waiting there, the first goes on
    // and the second finds its completion here.
    if (const auto pending = stopping_) {
        co_return co_await pending->wait();
    }
    if (!running()) {
        co_return std::nullopt;
    }
    limitTimer_.cancel();
    const core::Completion<std::optional<SavedRecording>> op;
    stopping_ = op;
    notify();

    std::optional<SavedRecording> saved;
    std::string failure;
    try {
        saved = co_await backend_->stop();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!alive) {
        op.complete(saved);
        co_return saved;
    }
    if (saved) {
        pendingSaved_ = saved;
        atLimit_ = atLimit;
    } else {
        core::logLine("[recorder] stop: " + failure);
        error_ = "Не удалось сохранить запись";
    }
    // Cleared after a failed save too, so that a new recording can start.
    startedAt_.reset();
    stopping_.reset();
    notify();
    op.complete(saved);
    co_return saved;
}

core::Duration SessionRecorder::elapsed() const {
    if (!startedAt_) {
        return core::Duration{0};
    }
    const auto since = std::chrono::duration_cast<core::Duration>(clock_.now() - *startedAt_);
    // The wall clock can be set back or forward during a recording; a negative span shows as zero.
    return std::clamp(since, core::Duration{0}, kLimit);
}

void SessionRecorder::dispose() {
    limitTimer_.cancel();
}

std::optional<SavedRecording> SessionRecorder::takePendingSaved() {
    auto saved = std::move(pendingSaved_);
    // A moved-from optional still holds a value, so this reset is what makes a second call return
    // none.
    pendingSaved_.reset();
    return saved;
}

}  // namespace lumora::support
