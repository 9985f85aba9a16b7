#pragma once
// A clock for tests: time moves only when the test calls advance().

#include <cstdint>
#include <vector>

#include "core/clock.h"

namespace lumora::core {

class FakeClock final : public Clock {
public:
    // Starts at 2025-03-01T09:30:00Z wall time unless told otherwise.
    explicit FakeClock(WallTime start = defaultStart());
    ~FakeClock() override;

    WallTime now() const override { return wall_; }
    SteadyTime steadyNow() const override { return steady_; }
    Timer singleShot(Duration delay, std::function<void()> fn) override;
    Timer periodic(Duration interval, std::function<void()> fn) override;

    // Moves time forward by d, firing every timer that falls due, earliest first (ties in
    // the order they were set). After each callback the Qt event queue is drained so
    // coroutines resumed by it run before the next timer fires.
    void advance(Duration d);
    // Sets wall time only (a clock change); steady time and timers are untouched.
    void setWallTime(WallTime t) { wall_ = t; }
    // Timers that may still fire: lets tests assert nothing was left running.
    std::size_t pendingTimers() const;

    static WallTime defaultStart();

private:
    struct Entry;
    std::vector<std::shared_ptr<Entry>> entries_;
    WallTime wall_;
    SteadyTime steady_;
    std::uint64_t nextSeq_ = 0;

    Timer add(Duration delay, Duration interval, std::function<void()> fn);
};

}  // namespace lumora::core
