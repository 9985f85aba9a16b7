#pragma once
// The upper half of the home page: this computer's card ("Это устройство") with the
// code body and the online dot; above it the session banner of an ordinary (not portal)
// session; below it, while it waits with a code, a reminder when Lumora does not start at
// login, and the last session's outcome while no session runs.

#include <QWidget>

#include "app/device/device_service.h"
#include "core/clock.h"

namespace lumora::ui {

class CodeBody;
class IncomingSessionBanner;
class NoticeBox;
class SectionCard;

class DevicePanel : public QWidget {
    Q_OBJECT
public:
    // Reads the device service and the clock from the services of its scope.
    DevicePanel(device::DeviceService& device, core::Clock& clock, QWidget* parent = nullptr);

    void refresh();

    const IncomingSessionBanner& banner() const { return *banner_; }
    bool bannerShown() const;
    const CodeBody& body() const { return *body_; }
    const SectionCard& card() const { return *card_; }
    // Empty when no outcome is shown.
    QString outcomeShown() const;
    bool loginReminderShown() const;

private:
    device::DeviceService& device_;
    QWidget* bannerBox_;
    IncomingSessionBanner* banner_;
    SectionCard* card_;
    CodeBody* body_;
    NoticeBox* loginReminder_;
    NoticeBox* outcome_;
};

}  // namespace lumora::ui
