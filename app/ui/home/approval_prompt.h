#pragma once
// The device's claim on the whole window: the band at its top with the banner of a
// portal session (while no prompt is open), and, while the session's approval is open,
// the barrier over everything (in-app dialogs included) with the approval dialog on it.
// A new approval always gets a fresh dialog.

#include <QWidget>

#include "app/device/device_service.h"
#include "core/clock.h"

namespace lumora::ui {

class ApprovalDialog;
class Barrier;
class IncomingSessionBanner;

class ApprovalPrompt : public QWidget {
    Q_OBJECT
public:
    // This widget is the band; the barrier is a child of root, kept above root's other
    // layers by whoever stacks them.
    ApprovalPrompt(device::DeviceService& device, core::Clock& clock, QWidget* root);

    void refresh();

    Barrier& barrier() const { return *barrier_; }
    // The dialog shown now; null when no approval is open.
    ApprovalDialog* dialog() const;
    const IncomingSessionBanner& banner() const { return *banner_; }
    bool bannerShown() const { return !isHidden(); }

private:
    device::DeviceService& device_;
    core::Clock& clock_;
    IncomingSessionBanner* banner_;
    Barrier* barrier_;
};

}  // namespace lumora::ui
