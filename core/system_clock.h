#pragma once
// The real clock: system wall time, steady time, and timers on QTimer.

#include "core/clock.h"

namespace lumora::core {

class SystemClock final : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }
    Timer singleShot(Duration delay, std::function<void()> fn) override;
    Timer periodic(Duration interval, std::function<void()> fn) override;
};

}  // namespace lumora::core
