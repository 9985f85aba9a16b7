/*
 * Counts frames per whole second since start_ and tracks unbroken runs of busy seconds.
 */
#include "broker/input_guard.h"

namespace lumora::broker {

bool InputGuard::frameArrived(core::SteadyTime now) {
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
    if (second != second_) {
        const bool wasOver = count_ > kMaxPerSecond;
        overRun_ = (wasOver && second == second_ + 1) ? overRun_ + 1 : 0;
        second_ = second;
        count_ = 0;
    }
    ++count_;
    // With seconds 0 to 3 over the rate, overRun_ is 4, so the 51st frame of second 4 returns
    // false.
    return !(count_ > kMaxPerSecond && overRun_ + 1 >= kFloodSeconds);
}

}  // namespace lumora::broker
