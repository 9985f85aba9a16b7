#pragma once
// Keeps count of what one client sends, so that a client flooding the broker or sending
// nothing but garbage can be cut off without hurting anyone else.

#include <cstdint>

#include "core/clock.h"

namespace lumora::broker {

class InputGuard {
public:
    static constexpr int kMaxUnreadableInARow = 100;
    static constexpr int kMaxPerSecond = 50;
    static constexpr int kFloodSeconds = 5;

    explicit InputGuard(core::SteadyTime start) : start_(start) {}

    // Every frame, readable or not. False once more than kMaxPerSecond frames have arrived
    // in each of kFloodSeconds consecutive whole seconds of the link's life.
    bool frameArrived(core::SteadyTime now);
    // False at the kMaxUnreadableInARow-th unreadable frame in a row.
    bool unreadable() { return ++unreadableRun_ < kMaxUnreadableInARow; }
    void readable() { unreadableRun_ = 0; }

private:
    core::SteadyTime start_;
    std::int64_t second_ = -1;
    int count_ = 0;
    int overRun_ = 0;  // whole seconds over the rate just before second_
    int unreadableRun_ = 0;
};

}  // namespace lumora::broker
