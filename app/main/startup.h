#pragma once
// Start-up: prepares the platform facilities, builds the settings, the secret store and
// the device role, starts the device's broker link before any screen exists, and puts
// the services into one AppServices container. Nothing is ever torn down.

#include <functional>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/device/device_platform_parts.h"
#include "app/device/device_service.h"
#include "app/main/app_services.h"
#include "app/main/deployment_settings.h"
#include "app/settings/auth_store.h"
#include "app/settings/secret_store.h"
#include "app/stats/stats_collector.h"
#include "app/stats/stats_store.h"
#include "app/support/support_service.h"
#include "core/clock.h"
#include "app/update/update_service.h"
#include "platform/installer.h"
#include "platform/messenger.h"
#include "platform/preference_store.h"
#include "platform/process_runner.h"
#include "platform/secret_storage.h"
#include "rtc/engine.h"

namespace lumora::app {

// What start-up runs on. The host fills in the engine and the messenger; every empty
// function takes this machine's own facility.
struct StartupPlatform {
    core::Clock& clock;
    rtc::Engine& engine;
    platform::ProcessRunner& runner;
    platform::Messenger* messenger = nullptr;
    std::function<std::unique_ptr<platform::PreferenceStore>()> openPreferences;
    std::function<std::string()> applicationData;
    std::function<std::unique_ptr<platform::SecretStorage>()> openSecrets;
    std::function<std::unique_ptr<device::DevicePlatformParts>()> deviceParts;
    std::function<QCoro::Task<std::string>()> deviceName;
    protocol::BrokerConnection::Connector deviceConnector;   // empty: pinned WebSocket
    protocol::BrokerConnection::Connector supportConnector;  // empty: pinned WebSocket
    support::SupportSession::BackendFactory recordingBackend;
    device::DeviceService::CodecChooser chooseCodec;  // empty: probe with this program
    device::DeviceService::SdpRewriter preferVideo;
    SaveFileChooser chooseSaveFile;  // empty: the screens' own non-modal dialog
    std::function<std::unique_ptr<platform::Installer>()> installer;  // empty: this platform's
};

class Startup {
public:
    // Runs the stages in order; a failing stage (preference store, secret storage,
    // folders) throws and nothing after it runs, so no link opens. Needs a running
    // QCoreApplication.
    static QCoro::Task<std::unique_ptr<Startup>> run(DeploymentSettings deployment,
                                                     StartupPlatform platform);
    ~Startup();

    const std::shared_ptr<const AppServices>& services() const { return services_; }

private:
    Startup() = default;

    std::unique_ptr<platform::PreferenceStore> preferences_;
    std::string applicationData_;
    std::unique_ptr<settings::AppSettings> settings_;
    std::unique_ptr<platform::SecretStorage> secretStorage_;
    std::unique_ptr<settings::SecretStore> secretStore_;
    std::unique_ptr<device::DevicePlatformParts> deviceParts_;
    std::unique_ptr<device::DeviceService> device_;
    std::unique_ptr<settings::AuthStore> authStore_;
    std::unique_ptr<support::SupportService> support_;
    std::unique_ptr<stats::StatsStore> statsStore_;
    std::unique_ptr<stats::StatsCollector> stats_;
    std::unique_ptr<platform::Installer> installer_;
    std::unique_ptr<update::UpdateService> update_;
    std::shared_ptr<const AppServices> services_;
};

}  // namespace lumora::app
