#pragma once
// A value that arrives once and that any number of coroutines wait for, optionally with
// a time limit on a Clock: an approval's answer, the broker's restart acknowledgement, a
// recording's start or stop, a probe against its deadline, a platform callback.
//
// Safe against the usual ways a wait outlives its parts: a completer called after every
// waiter is gone (or before anyone waits) only stores the value; a waiting coroutine that
// is destroyed while suspended leaves the list of waiters and stops its timer.

#include <coroutine>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <utility>

#include "core/clock.h"

namespace lumora::core {

template <class T>
class Completion {
    class Waiter;
    struct State {
        std::optional<T> value;
        std::list<Waiter*> waiters;  // in the order they began waiting
    };

    // One co_await: linked into the state while it is suspended (it then lives in the
    // coroutine frame). A coroutine's await_transform may move it before it waits, never
    // after, so a move takes only the state.
    class Waiter {
    public:
        explicit Waiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Waiter(Waiter&& other) noexcept : state_(other.state_) {}
        Waiter(const Waiter&) = delete;
        Waiter& operator=(const Waiter&) = delete;
        Waiter& operator=(Waiter&&) = delete;
        ~Waiter() { unlink(); }

        bool await_ready() const noexcept { return state_->value.has_value(); }

    protected:
        void link(std::coroutine_handle<> h) {
            handle_ = h;
            state_->waiters.push_back(this);
            self_ = std::prev(state_->waiters.end());
            linked_ = true;
        }
        void unlink() {
            if (linked_) {
                state_->waiters.erase(self_);
                linked_ = false;
            }
            timer_.cancel();
        }
        // Called by complete() once the waiter left the list, or by its own timer.
        void resume() {
            unlink();
            handle_.resume();
        }
        friend class Completion;

        std::shared_ptr<State> state_;
        std::coroutine_handle<> handle_;
        typename std::list<Waiter*>::iterator self_;
        bool linked_ = false;
        Timer timer_;
    };

public:
    // co_await completion.wait(): a copy of the value.
    class Awaiter : public Waiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : Waiter(std::move(state)) {}
        void await_suspend(std::coroutine_handle<> h) { this->link(h); }
        T await_resume() const { return *this->state_->value; }
    };

    // co_await completion.wait(clock, limit): the value, or nothing when limit passed
    // first.
    class TimedAwaiter : public Waiter {
    public:
        TimedAwaiter(std::shared_ptr<State> state, Clock& clock, Duration limit)
            : Waiter(std::move(state)), clock_(clock), limit_(limit) {}
        void await_suspend(std::coroutine_handle<> h) {
            this->link(h);
            this->timer_ = clock_.singleShot(limit_, [this] { this->resume(); });
        }
        std::optional<T> await_resume() const { return this->state_->value; }

    private:
        Clock& clock_;
        Duration limit_;
    };

    Completion() : state_(std::make_shared<State>()) {}

    bool done() const { return state_->value.has_value(); }

    // The first value counts (true); later ones are dropped (false). Waiters resume in
    // the order they began waiting, inside this call.
    bool complete(T value) const {
        const std::shared_ptr<State> state = state_;  // a waiter may drop the last other copy
        if (state->value) {
            return false;
        }
        state->value = std::move(value);
        while (!state->waiters.empty()) {
            Waiter* next = state->waiters.front();
            next->resume();  // unlinks it first, so a waiter destroyed meanwhile is never met
        }
        return true;
    }

    // A callback that completes this, fit to hand to an API that may call it late, early
    // or never.
    std::function<void(T)> completer() const {
        return [state = state_](T value) { Completion(state).complete(std::move(value)); };
    }

    Awaiter wait() const { return Awaiter(state_); }
    TimedAwaiter wait(Clock& clock, Duration limit) const {
        return TimedAwaiter(state_, clock, limit);
    }

private:
    explicit Completion(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace lumora::core
