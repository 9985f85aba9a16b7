#pragma once
// The result of one running operation that any number of coroutines can wait for: a
// second stop waits for the first stop's result instead of starting another.

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace lumora::support {

template <class T>
class SharedResult {
public:
    SharedResult() : state_(std::make_shared<State>()) {}

    bool done() const { return state_->value.has_value(); }

    // Stores the value and resumes every waiter, in the order they started waiting.
    void set(T value) {
        auto state = state_;  // a waiter may drop the last other reference
        state->value = std::move(value);
        auto waiters = std::move(state->waiters);
        for (auto h : waiters) {
            h.resume();
        }
    }

    // co_await result.wait() yields a copy of the value once it is set.
    auto wait() const {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
            T await_resume() const { return *state->value; }
        };
        return Awaiter{state_};
    }

private:
    struct State {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> state_;
};

}  // namespace lumora::support
