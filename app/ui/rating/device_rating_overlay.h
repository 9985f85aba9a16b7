#pragma once
// The device's rating card over the whole window while the device service holds a
// rating prompt: on a barrier below the in-app dialogs and the approval prompt.

#include "app/device/device_service.h"
#include "app/ui/shell/barrier.h"
#include "core/clock.h"

namespace lumora::ui {

class RatingCard;

class DeviceRatingOverlay : public Barrier {
    Q_OBJECT
public:
    DeviceRatingOverlay(device::DeviceService& device, core::Clock& clock, QWidget* root);

    void refresh();
    // Null while no prompt is held.
    RatingCard* card() const;

private:
    device::DeviceService& device_;
    core::Clock& clock_;
};

}  // namespace lumora::ui
