#pragma once
// One text that another thread gives (a recording writer's "ready" or "finished") and
// that a coroutine on the main thread awaits, or the main thread waits for with a time
// limit when it closes. The waiting coroutine resumes through the event loop, never on
// the giving thread, and not at all once its frame is gone.

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumora::host {

class ThreadAnswer {
    struct State {
        std::mutex mutex;
        std::condition_variable given;
        std::optional<std::string> value;
        std::coroutine_handle<> waiter;
    };

public:
    // What wait() gives; lives in the waiting coroutine's frame.
    struct Awaiter {
        std::shared_ptr<State> state;
        bool suspended = false;
        bool await_ready() const;
        bool await_suspend(std::coroutine_handle<> h);
        std::string await_resume() const;
        ~Awaiter();
    };

    ThreadAnswer() : state_(std::make_shared<State>()) {}

    // A callback that gives the answer; the first call counts. Any thread.
    std::function<void(std::string)> giver() const;
    // co_await answer.wait() on the main thread: the text once it is given.
    Awaiter wait() const { return Awaiter{state_}; }
    // Blocks at most limit for the answer; nothing when it did not come in time.
    std::optional<std::string> waitFor(std::chrono::milliseconds limit) const;

private:
    static void give(const std::shared_ptr<State>& state, std::string text);

    std::shared_ptr<State> state_;
};

}  // namespace lumora::host
