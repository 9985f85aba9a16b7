/*
 * Keeps one token bucket per address block: take() tops a bucket up before spending from it, and
 * forgetRefilled() judges fullness by the same refilled().
 */
#include "broker/new_id_allowance.h"

#include <algorithm>
#include <chrono>

namespace lumora::broker {

double NewIdAllowance::refilled(const Bucket& b, core::SteadyTime now) const {
    const double hours = std::chrono::duration<double, std::ratio<3600>>(now - b.at).count();
    // With perHour 60 and burst 10, 4 ids grow to 7 in three minutes and stop at 10 after six.
    return std::min(burst_, b.ids + hours * perHour_);
}

bool NewIdAllowance::take(const std::string& block, core::SteadyTime now) {
    auto [it, added] = blocks_.try_emplace(block, Bucket{burst_, now});
    Bucket& b = it->second;
    b.ids = refilled(b, now);
    b.at = now;
    if (b.ids < 1) {
        return false;
    }
    b.ids -= 1;
    return true;
}

void NewIdAllowance::forgetRefilled(core::SteadyTime now) {
    std::erase_if(blocks_,
                  [&](const auto& entry) { return refilled(entry.second, now) >= burst_; });
}

}  // namespace lumora::broker
