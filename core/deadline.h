#pragma once
// A countdown to a target time, capped, started at the moment it is made: the code,
// the approval prompt and the session limit all count down with one of these.

#include <chrono>

#include "core/clock.h"

namespace lumora::core {

class Deadline {
public:
    using Span = WallTime::duration;

    // total = target - now, at least zero and at most cap (a negative cap counts as
    // zero), so a broker clock running ahead can never stretch the countdown.
    Deadline(WallTime target, Duration cap, WallTime now);
    Deadline(WallTime target, Duration cap, const Clock& clock)
        : Deadline(target, cap, clock.now()) {}

    Span total() const { return total_; }
    WallTime start() const { return start_; }
    WallTime at() const { return start_ + total_; }

    // Time left at now, never negative.
    Span remaining(WallTime now) const;
    // Remaining over total, both in whole milliseconds; 0 when total is under 1 ms.
    double fraction(WallTime now) const;

    bool operator==(const Deadline&) const = default;

private:
    Span total_;
    WallTime start_;
};

}  // namespace lumora::core
