#pragma once
// Time as the services see it: wall time, steady time, timers and coroutine sleeps.
// Every service takes a Clock so tests can drive time with FakeClock.

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace lumora::core {

using Duration = std::chrono::milliseconds;
using WallTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace detail {
struct TimerSlot {
    virtual ~TimerSlot() = default;
    virtual void cancel() = 0;
    virtual bool active() const = 0;
};
}  // namespace detail

// A scheduled callback. Destroying or cancelling the handle stops it; it is safe to do
// either from inside the callback itself.
class Timer {
public:
    Timer() = default;
    explicit Timer(std::shared_ptr<detail::TimerSlot> slot) : slot_(std::move(slot)) {}
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { cancel(); }

    void cancel();
    // True while the callback may still run: a single shot that has not fired, or a
    // periodic timer that has not been cancelled.
    bool active() const { return slot_ && slot_->active(); }

private:
    std::shared_ptr<detail::TimerSlot> slot_;
};

class Clock {
public:
    virtual ~Clock() = default;

    virtual WallTime now() const = 0;
    virtual SteadyTime steadyNow() const = 0;

    // Callbacks run on the thread that owns the clock (the main thread).
    [[nodiscard]] virtual Timer singleShot(Duration delay, std::function<void()> fn) = 0;
    // First call one interval from now; intervals under 1 ms count as 1 ms.
    [[nodiscard]] virtual Timer periodic(Duration interval, std::function<void()> fn) = 0;

    // co_await clock.sleep(d): resumes the coroutine after d on the clock's thread.
    class SleepAwaiter {
    public:
        SleepAwaiter(Clock& clock, Duration delay) : clock_(clock), delay_(delay) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            timer_ = clock_.singleShot(delay_, [h] { h.resume(); });
        }
        void await_resume() const noexcept {}

    private:
        Clock& clock_;
        Duration delay_;
        Timer timer_;
    };
    SleepAwaiter sleep(Duration delay) { return SleepAwaiter(*this, delay); }
};

}  // namespace lumora::core
