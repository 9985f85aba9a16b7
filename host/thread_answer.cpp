/*
 * Carries one text between threads through a shared State, whose mutex guards the value and the
 * waiting handle. give() stores the first text, wakes a blocked waitFor(), and queues the
 * resumption if a coroutine is already waiting. A coroutine that comes later finds the value and
 * does not suspend.
 */
#include "host/thread_answer.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace lumora::host {

std::function<void(std::string)> ThreadAnswer::giver() const {
    // The callback shares the state, so it may be called after the ThreadAnswer is gone.
    return [state = state_](std::string text) { give(state, std::move(text)); };
}

void ThreadAnswer::give(const std::shared_ptr<State>& state, std::string text) {
    std::lock_guard lock(state->mutex);
    if (state->value) {
        return;
    }
    state->value = std::move(text);
    state->given.notify_all();
    if (!state->waiter) {
        return;
    }
    // Resumed from the event loop; a frame destroyed meanwhile has cleared the waiter.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state] {
            std::coroutine_handle<> h;
            {
                std::lock_guard lock(state->mutex);
                // Taken under the lock but resumed outside it: await_resume() locks the same
                // mutex, which is not recursive.
                h = std::exchange(state->waiter, {});
            }
            if (h) {
                h.resume();
            }
        },
        Qt::QueuedConnection);
}

bool ThreadAnswer::Awaiter::await_ready() const {
    std::lock_guard lock(state->mutex);
    return state->value.has_value();
}

bool ThreadAnswer::Awaiter::await_suspend(std::coroutine_handle<> h) {
    std::lock_guard lock(state->mutex);
    if (state->value) {
        return false;  // given between await_ready and now
    }
    state->waiter = h;
    suspended = true;
    return true;
}

std::string ThreadAnswer::Awaiter::await_resume() const {
    std::lock_guard lock(state->mutex);
    return *state->value;
}

ThreadAnswer::Awaiter::~Awaiter() {
    if (suspended) {
        std::lock_guard lock(state->mutex);
        state->waiter = {};
    }
}

std::optional<std::string> ThreadAnswer::waitFor(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    // The predicate covers an answer given before the wait as well as spurious wake-ups.
    if (!state_->given.wait_for(lock, limit, [&] { return state_->value.has_value(); })) {
        return std::nullopt;
    }
    return state_->value;
}

}  // namespace lumora::host
