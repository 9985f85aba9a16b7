#pragma once
// The long-lived services, gathered once at start-up and handed to every screen.
// Immutable: the services themselves change and notify, the container never does.

#include "app/device/device_service.h"
#include "app/settings/app_settings.h"
#include "app/stats/stats_collector.h"
#include "app/support/support_service.h"

namespace lumora::app {

struct AppServices {
    settings::AppSettings& settings;
    device::DeviceService& device;
    support::SupportService& support;
    // Set by start-up; null only in containers that tests build without statistics.
    stats::StatsCollector* stats = nullptr;
    // The update service joins here once it exists.
    QObject* update = nullptr;
};

}  // namespace lumora::app
