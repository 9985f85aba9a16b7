#pragma once
// The home tab's page: a vertically scrolling column 480 wide, centred, with this
// computer's device panel above the connect panel.

#include <QScrollArea>

#include "app/device/device_service.h"
#include "app/support/support_service.h"
#include "core/clock.h"

namespace lumora::ui {

class ConnectPanel;
class DevicePanel;

class DesktopHome : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 480;

    DesktopHome(device::DeviceService& device, support::SupportService& support, core::Clock& clock,
                QWidget* parent = nullptr);

    DevicePanel& devicePanel() const { return *device_; }
    ConnectPanel& connectPanel() const { return *connect_; }

private:
    DevicePanel* device_;
    ConnectPanel* connect_;
};

}  // namespace lumora::ui
