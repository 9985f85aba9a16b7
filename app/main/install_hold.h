#pragma once
// What holds an automatic installation back: a session being connected or live, and a
// rating still open or on its way. A rating holds it for at most kRatingLimit, so one
// the broker never confirms cannot hold every installation for the life of the program.

#include <functional>
#include <optional>

#include "app/device/device_service.h"
#include "app/support/support_service.h"
#include "core/clock.h"

namespace lumora::app {

class InstallHold {
public:
    static constexpr core::Duration kRatingLimit = std::chrono::minutes(10);

    // Everything referenced must outlive the hold.
    InstallHold(core::Clock& clock, const device::DeviceService& device,
                const support::SupportService& support)
        : clock_(clock), device_(device), support_(support) {}

    // A device session, a connect waiting for its answer or a live support session:
    // installing would cut it, and the button says so.
    bool sessionActive() const;
    // sessionActive, or a rating unsettled for less than kRatingLimit; the time counts
    // from when a call first saw the rating unsettled, and lapsed runs then.
    bool holds();
    // Runs when a rating stops holding by the limit alone, so the installation is tried.
    void onLapse(std::function<void()> lapsed) { lapsed_ = std::move(lapsed); }

private:
    bool ratingUnsettled() const;

    core::Clock& clock_;
    const device::DeviceService& device_;
    const support::SupportService& support_;
    std::optional<core::SteadyTime> ratingSince_;
    core::Timer lapse_;
    std::function<void()> lapsed_;
};

}  // namespace lumora::app
