/*
 * Sorts each reading into a target profile and moves the current one only after a run of readings
 * agrees. A reading that supports neither direction clears both streaks.
 */
#include "app/device/screen_policy.h"

namespace lumora::device {

ScreenProfile ScreenPolicy::update(std::optional<double> availableBps,
                                   std::optional<double> lossPct,
                                   std::optional<std::int64_t> rttMs) {
    const double kbps = availableBps.value_or(0) / 1000;
    const double loss = lossPct.value_or(0);
    const std::int64_t rtt = rttMs.value_or(0);

    ScreenProfile target = ScreenProfile::normal;
    if ((kbps > 0 && kbps < 650) || loss >= 5 || rtt >= 350) {
        target = ScreenProfile::weak;
    } else if ((kbps > 0 && kbps < 1500) || loss >= 2 || rtt >= 200) {
        target = ScreenProfile::limited;
    }
    // Stepping up needs more bandwidth than staying: at weak, 700 kbit/s already targets limited,
    // but the step waits for 800, so the profile does not flap around 650.
    const bool headroom =
        kbps <= 0 || (current_ == ScreenProfile::weak ? kbps >= 800 : kbps >= 1800);
    const bool measured = kbps > 0 || lossPct.has_value() || rttMs.has_value();
    const bool stepUp = target > current_ && headroom && loss < 1 && rtt < 150 && measured;

    downgradeStreak_ = target < current_ ? downgradeStreak_ + 1 : 0;
    upgradeStreak_ = stepUp ? upgradeStreak_ + 1 : 0;

    if (downgradeStreak_ >= 2) {
        current_ = target;
        downgradeStreak_ = 0;
        return current_;
    }
    if (upgradeStreak_ >= 3) {
        // This reading's target is above current, so current is below normal and adding one stays
        // inside the enum.
        current_ = static_cast<ScreenProfile>(static_cast<int>(current_) + 1);
        upgradeStreak_ = 0;
    }
    return current_;
}

}  // namespace lumora::device
