#pragma once
// The question to the local user whether a specialist may see and control this device,
// with the 60-second countdown. It appears while the user may be typing, so nothing in it
// reacts to the keyboard by itself: no default button, no button focused, Escape inert,
// and clicks in its first second ignored. Closes when the service drops the prompt, not
// by its buttons.

#include <QFrame>
#include <memory>

#include "app/device/device_service.h"
#include "app/device/pending_approval.h"
#include "core/clock.h"

class QLabel;
class QPushButton;

namespace lumora::ui {

class DigitsLabel;
class SecondTicker;

class ApprovalDialog : public QFrame {
    Q_OBJECT
public:
    static constexpr core::Duration kArmDelay{1'000};

    ApprovalDialog(std::weak_ptr<device::PendingApproval> approval, device::DeviceService& device,
                   core::Clock& clock, QWidget* parent = nullptr);

    // The approval this dialog asks about (empty once the service dropped it).
    std::shared_ptr<device::PendingApproval> approval() const { return approval_.lock(); }
    QPushButton* declineButton() const { return decline_; }
    QPushButton* allowButton() const { return allow_; }
    QString countdownText() const;
    QString text() const;

private:
    void _answer(bool allowed);
    void _tick(core::WallTime now);

    std::weak_ptr<device::PendingApproval> approval_;
    device::DeviceService& device_;
    core::Clock& clock_;
    core::SteadyTime shownAt_;
    bool answered_ = false;
    QLabel* who_;
    QLabel* question_;
    QLabel* portal_;
    DigitsLabel* countdown_;
    QPushButton* decline_;
    QPushButton* allow_;
    SecondTicker* ticker_;
};

}  // namespace lumora::ui
