#pragma once
// The long-lived services, gathered once at start-up and handed to every screen.
// Immutable: the services themselves change and notify, the container never does.

#include "app/device/device_service.h"
#include "app/settings/app_settings.h"
#include "app/support/support_service.h"
#include "app/update/update_service.h"

namespace lumora::app {

struct AppServices {
    settings::AppSettings& settings;
    device::DeviceService& device;
    support::SupportService& support;
    // The connection statistics join here once they exist; until then the screens that
    // need them have nothing to show.
    QObject* stats = nullptr;
    update::UpdateService* update = nullptr;  // set by start-up
};

}  // namespace lumora::app
