#include "app/main/startup.h"

#include <QCoreApplication>
#include <stdexcept>

#include "app/device/codec_preference.h"
#include "app/device/codec_probe.h"
#include "app/main/update_stage.h"
#include "app/settings/install_identity.h"
#include "app/stats/probe_target.h"
#include "platform/folders.h"

namespace lumora::app {

Startup::~Startup() {
    // Screens may still hold the container; the services go with this object.
    services_.reset();
}

QCoro::Task<std::unique_ptr<Startup>> Startup::run(DeploymentSettings deployment,
                                                   StartupPlatform platform) {
    std::unique_ptr<Startup> s(new Startup());

    // 1. The toolkit: the one event loop everything runs on.
    if (QCoreApplication::instance() == nullptr) {
        throw std::logic_error("start-up needs the application object");
    }
    // 2. The preference store.
    s->preferences_ =
        platform.openPreferences ? platform.openPreferences() : platform::PreferenceStore::create();
    // 3. The application-support directory.
    s->applicationData_ = platform.applicationData ? platform.applicationData()
                                                   : platform::Folders::system().applicationData;
    // 4. The settings with the consent file.
    s->settings_ = std::make_unique<settings::AppSettings>(
        *s->preferences_, settings::AppSettings::consentFileIn(s->applicationData_));
    // 5. The secret store.
    s->secretStorage_ =
        platform.openSecrets ? platform.openSecrets() : platform::SecretStorage::create();
    s->secretStore_ = std::make_unique<settings::SecretStore>(*s->preferences_, *s->secretStorage_);
    // 6. The device identity: made here on a first start, so the first registration
    // already carries it.
    settings::InstallIdentity identity =
        co_await settings::InstallIdentity::device(*s->secretStore_);
    // 7. The device name.
    // Not a conditional around two co_awaits: GCC 12 miscompiles that.
    QCoro::Task<std::string> naming =
        platform.deviceName ? platform.deviceName() : device::localDeviceName();
    std::string name = co_await std::move(naming);
    // 8. The device service, probing codecs with this very program.
    device::DeviceService::CodecChooser chooseCodec = platform.chooseCodec;
    if (!chooseCodec) {
        platform::ProcessRunner* runner = &platform.runner;
        core::Clock* clock = &platform.clock;
        const std::string program = QCoreApplication::applicationFilePath().toStdString();
        chooseCodec = [runner, clock, program](settings::AppSettings& appSettings,
                                               bool probeAllowed, std::function<bool()> isCurrent,
                                               core::WallTime now) {
            return device::preferredCodec(appSettings, probeAllowed, std::move(isCurrent), now,
                                          *clock, [runner, program](core::Duration timeout) {
                                              return device::probeDevice(*runner, program, timeout);
                                          });
        };
    }
    s->deviceParts_ = platform.deviceParts
                          ? platform.deviceParts()
                          : device::DevicePlatformParts::system(platform.engine, platform.runner);
    s->device_ =
        std::make_unique<device::DeviceService>(std::move(identity), std::move(name), *s->settings_,
                                                device::DeviceService::Options{
                                                    .clock = platform.clock,
                                                    .engine = platform.engine,
                                                    .platform = *s->deviceParts_,
                                                    .messenger = platform.messenger,
                                                    .endpoint = deployment.brokerEndpoint(),
                                                    .trust = deployment.brokerTrust(),
                                                    .connector = platform.deviceConnector,
                                                    .chooseCodec = std::move(chooseCodec),
                                                    .preferVideo = platform.preferVideo,
                                                });
    // 9. The support console (its link opens on demand), then the connection statistics.
    settings::InstallIdentity supportIdentity =
        co_await settings::InstallIdentity::support(*s->secretStore_);
    std::string supportInstallId = supportIdentity.id;
    s->authStore_ = std::make_unique<settings::AuthStore>(*s->secretStore_);
    s->support_ = std::make_unique<support::SupportService>(support::SupportService::Options{
        .clock = platform.clock,
        .engine = platform.engine,
        .identity = std::move(supportIdentity),
        .authStore = s->authStore_.get(),
        .endpoint = deployment.brokerEndpoint(),
        .trust = deployment.brokerTrust(),
        .connector = platform.supportConnector,
        .recordingBackend = platform.recordingBackend,
    });
    s->statsStore_ =
        std::make_unique<stats::StatsStore>(stats::StatsStore::directoryIn(s->applicationData_));
    core::Clock* clock = &platform.clock;
    const QUrl probeTarget(deployment.probeTarget);
    s->stats_ = std::make_unique<stats::StatsCollector>(
        *s->statsStore_, [clock, probeTarget] { return stats::probeTarget(probeTarget, *clock); },
        platform.clock, deployment.probeTarget);
    s->stats_->startHousekeeping();
    s->stats_->follow(*s->settings_);
    // 10. The device's broker link opens now, before the first screen.
    s->device_->start();
    // 11. The update service, with its first check.
    s->installer_ = platform.installer ? platform.installer() : platform::Installer::create();
    UpdateStage updates{
        .clock = platform.clock,
        .deployment = deployment,
        .applicationData = s->applicationData_,
        .secrets = *s->secretStore_,
        .preferences = *s->preferences_,
        .device = *s->device_,
        .support = *s->support_,
        .installer = *s->installer_,
    };
    QCoro::Task<std::unique_ptr<update::UpdateService>> starting = startUpdateService(updates);
    s->update_ = co_await std::move(starting);
    // 12. The container.
    s->services_ = std::make_shared<const AppServices>(AppServices{
        .settings = *s->settings_,
        .device = *s->device_,
        .support = *s->support_,
        .clock = platform.clock,
        .deployment = {.brokerEndpoint = deployment.brokerEndpoint(),
                       .probeTarget = deployment.probeTarget},
        .supportInstallId = std::move(supportInstallId),
        .chooseSaveFile = platform.chooseSaveFile,
        .stats = s->stats_.get(),
        .update = s->update_.get(),
    });
    co_return s;
}

}  // namespace lumora::app
