#pragma once
// The long-lived services, gathered once at start-up and handed to every screen.
// Immutable: the services themselves change and notify, the container never does.

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/device/device_service.h"
#include "app/settings/app_settings.h"
#include "app/stats/stats_collector.h"
#include "app/support/support_service.h"
#include "app/update/update_service.h"
#include "core/clock.h"

namespace lumora::app {

// What the screens show of the deployment (never a secret).
struct DeploymentFacts {
    QUrl brokerEndpoint;  // "Сервер: " in the settings' about section
    QString probeTarget;  // the connectivity probe the statistics log measures against
};

// A request to the user for a place to save a file.
struct SaveFileRequest {
    QString suggestedName;  // e.g. "lumora-stats-2025-03-01.txt"
    QString filterLabel;    // e.g. "Текст"
    QString extension;      // without the dot, e.g. "txt"
};

// Asks where to save; nothing when the user cancels. Must not block the window: the
// approval prompt has to stay answerable while the chooser is open.
using SaveFileChooser = std::function<QCoro::Task<std::optional<QString>>(SaveFileRequest)>;

struct AppServices {
    settings::AppSettings& settings;
    device::DeviceService& device;
    support::SupportService& support;
    // Every countdown, ticker and message timeout of the screens runs on this clock.
    core::Clock& clock;
    DeploymentFacts deployment;
    std::string supportInstallId;  // the support role's install id, shown in the settings
    // Empty: the screens use the toolkit's own non-modal save dialog.
    SaveFileChooser chooseSaveFile;
    // Set by start-up; null only in containers that tests build without statistics.
    stats::StatsCollector* stats = nullptr;
    update::UpdateService* update = nullptr;  // set by start-up
};

}  // namespace lumora::app
