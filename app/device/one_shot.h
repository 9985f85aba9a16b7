#pragma once
// A one-shot yes/no answer that one coroutine waits for with a time limit on a Clock:
// the approval prompt's answer and the broker's restart acknowledgement.

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include "core/clock.h"

namespace lumora::device {

class OneShot {
public:
    OneShot() : state_(std::make_shared<State>()) {}

    bool done() const { return state_->value.has_value(); }

    // The first call wins, later ones do nothing. A waiting coroutine resumes inside
    // this call.
    void complete(bool value) {
        auto state = state_;  // the waiter may drop the last other reference
        if (state->value) {
            return;
        }
        state->value = value;
        state->timer.cancel();
        if (auto h = std::exchange(state->waiter, {})) {
            h.resume();
        }
    }

    // co_await answer.wait(clock, limit): the value, or nothing when limit passed first.
    // One waiter at a time; its timer is gone once it resumes.
    auto wait(core::Clock& clock, core::Duration limit) {
        struct Awaiter {
            std::shared_ptr<State> state;
            core::Clock& clock;
            core::Duration limit;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> h) {
                state->waiter = h;
                std::weak_ptr<State> weak = state;
                state->timer = clock.singleShot(limit, [weak] {
                    auto s = weak.lock();
                    if (!s) {
                        return;
                    }
                    if (auto waiter = std::exchange(s->waiter, {})) {
                        waiter.resume();
                    }
                });
            }
            std::optional<bool> await_resume() const {
                state->timer.cancel();
                return state->value;
            }
        };
        return Awaiter{state_, clock, limit};
    }

private:
    struct State {
        std::optional<bool> value;
        std::coroutine_handle<> waiter;
        core::Timer timer;
    };
    std::shared_ptr<State> state_;
};

}  // namespace lumora::device
