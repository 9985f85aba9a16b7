#pragma once
// Chooses the screen profile from one network reading a second: down after two bad
// readings in a row (straight to the target), up one step after three good ones.

#include <cstdint>
#include <optional>

#include "app/device/screen_profile.h"

namespace lumora::device {

class ScreenPolicy {
public:
    // Absent inputs count as 0; a missing bandwidth estimate never lowers the profile
    // by itself, and readings without any measurement never raise it. Returns the
    // (possibly new) current profile.
    ScreenProfile update(std::optional<double> availableBps, std::optional<double> lossPct,
                         std::optional<std::int64_t> rttMs);

    ScreenProfile current() const { return current_; }
    int downgradeStreak() const { return downgradeStreak_; }
    int upgradeStreak() const { return upgradeStreak_; }

private:
    ScreenProfile current_ = ScreenProfile::normal;
    int downgradeStreak_ = 0;
    int upgradeStreak_ = 0;
};

}  // namespace lumora::device
