/*
 * Brings the application's long-lived services up in a fixed order and hands them out as one
 * container. run is a coroutine that suspends wherever an identity, the device name or the update
 * stage has to be waited for; the private stages in between fill the members of one object, and
 * later stages dereference what earlier ones stored. Several hooks in StartupPlatform replace a
 * single facility, and when such a hook is empty the system's own is used. The caller owns the
 * returned object, which in turn owns the services.
 */
#include "app/main/startup.h"

#include <QCoreApplication>
#include <stdexcept>

#include "app/device/codec_preference.h"
#include "app/device/codec_probe.h"
#include "app/stats/probe_target.h"
#include "platform/folders.h"

namespace lumora::app {

// Once the body is done the members go in reverse order of declaration: update_ before installer_,
// stats_ before statsStore_, device_ before deviceParts_. A new member belongs below whatever it
// refers to.
Startup::~Startup() {
    // Screens may still hold the container; the services go with this object.
    services_.reset();
}

namespace {

// The toolkit: the one event loop everything runs on.
void requireApplication() {
    // Checked ahead of the stores, so nothing is opened without an application. As run is a
    // coroutine, the exception reaches whoever awaits its task.
    if (QCoreApplication::instance() == nullptr) {
        throw std::logic_error("start-up needs the application object");
    }
}

// Codecs are probed with this very program, unless the platform chooses them itself.
device::DeviceService::CodecChooser codecChooser(StartupPlatform& platform) {
    if (platform.chooseCodec) {
        return platform.chooseCodec;
    }
    // The chooser outlives platform, which is run's own parameter and ends with the coroutine. So
    // it captures the addresses of the runner and the clock behind the references, and a copy of
    // the path, but not platform itself.
    platform::ProcessRunner* runner = &platform.runner;
    core::Clock* clock = &platform.clock;
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    return [runner, clock, program](settings::AppSettings& appSettings, bool probeAllowed,
                                    std::function<bool()> isCurrent, core::WallTime now) {
        // The probe goes in as a function of the timeout alone: the runner and the program are
        // fixed here, the time allowed is left to preferredCodec.
        return device::preferredCodec(appSettings, probeAllowed, std::move(isCurrent), now, *clock,
                                      [runner, program](core::Duration timeout) {
                                          return device::probeDevice(*runner, program, timeout);
                                      });
    };
}

}  // namespace

QCoro::Task<std::unique_ptr<Startup>> Startup::run(DeploymentSettings deployment,
                                                   StartupPlatform platform) {
    // The constructor is private, so make_unique cannot reach it. If a later stage throws, s
    // destroys the stages already built.
    std::unique_ptr<Startup> s(new Startup());
    requireApplication();
    s->_openStores(platform);
    // The device identity is made here on a first start, so the first registration
    // already carries it.
    settings::InstallIdentity identity =
        co_await settings::InstallIdentity::device(*s->secretStore_);
    // Not a conditional around two co_awaits: GCC 12 miscompiles that.
    QCoro::Task<std::string> naming =
        platform.deviceName ? platform.deviceName() : device::localDeviceName();
    std::string name = co_await std::move(naming);
    s->_makeDevice(std::move(identity), std::move(name), deployment, platform);
    // The support console's link opens on demand.
    settings::InstallIdentity supportIdentity =
        co_await settings::InstallIdentity::support(*s->secretStore_);
    // Copied before the identity is moved into the support service, because _makeContainer still
    // needs the id at the end.
    std::string supportInstallId = supportIdentity.id;
    s->_makeSupport(std::move(supportIdentity), deployment, platform);
    s->_startStatistics(deployment, platform);
    // The device's broker link opens now, before the first screen.
    s->device_->start();
    // Has to be set before _updateStage, which dereferences installer_.
    s->installer_ = platform.installer ? platform.installer() : platform::Installer::create();
    QCoro::Task<std::unique_ptr<update::UpdateService>> starting =
        startUpdateService(s->_updateStage(deployment, platform));
    // run stays suspended here until the service has started, which keeps deployment alive for the
    // reference inside the stage.
    s->update_ = co_await std::move(starting);
    // Comes last because the container takes the raw pointers of stats_ and update_; built before
    // the update stage, it would carry a null update for good.
    s->_makeContainer(std::move(supportInstallId), deployment, platform);
    co_return s;
}

void Startup::_openStores(StartupPlatform& platform) {
    // A hook has to return an object, since the pointer is dereferenced below without a check. The
    // same holds for openSecrets.
    preferences_ =
        platform.openPreferences ? platform.openPreferences() : platform::PreferenceStore::create();
    // Kept as a member because three places derive from it: the consent file here, the statistics
    // directory and the folder for update downloads.
    applicationData_ = platform.applicationData ? platform.applicationData()
                                                : platform::Folders::system().applicationData;
    settings_ = std::make_unique<settings::AppSettings>(
        *preferences_, settings::AppSettings::consentFileIn(applicationData_));
    secretStorage_ =
        platform.openSecrets ? platform.openSecrets() : platform::SecretStorage::create();
    secretStore_ = std::make_unique<settings::SecretStore>(*preferences_, *secretStorage_);
}

void Startup::_makeDevice(settings::InstallIdentity identity, std::string name,
                          const DeploymentSettings& deployment, StartupPlatform& platform) {
    // Filled before the service, whose options dereference it.
    deviceParts_ = platform.deviceParts
                       ? platform.deviceParts()
                       : device::DevicePlatformParts::system(platform.engine, platform.runner);
    device_ =
        std::make_unique<device::DeviceService>(std::move(identity), std::move(name), *settings_,
                                                device::DeviceService::Options{
                                                    .clock = platform.clock,
                                                    .engine = platform.engine,
                                                    .platform = *deviceParts_,
                                                    .messenger = platform.messenger,
                                                    .endpoint = deployment.brokerEndpoint(),
                                                    .trust = deployment.brokerTrust(),
                                                    .connector = platform.deviceConnector,
                                                    .chooseCodec = codecChooser(platform),
                                                    .preferVideo = platform.preferVideo,
                                                });
}

void Startup::_makeSupport(settings::InstallIdentity identity, const DeploymentSettings& deployment,
                           StartupPlatform& platform) {
    // The support service gets only a raw pointer to this store, so the store stays a member,
    // declared ahead of support_ to be destroyed after it.
    authStore_ = std::make_unique<settings::AuthStore>(*secretStore_);
    support_ = std::make_unique<support::SupportService>(support::SupportService::Options{
        .clock = platform.clock,
        .engine = platform.engine,
        .identity = std::move(identity),
        .authStore = authStore_.get(),
        .endpoint = deployment.brokerEndpoint(),
        .trust = deployment.brokerTrust(),
        .connector = platform.supportConnector,
        .recordingBackend = platform.recordingBackend,
    });
}

void Startup::_startStatistics(const DeploymentSettings& deployment, StartupPlatform& platform) {
    statsStore_ =
        std::make_unique<stats::StatsStore>(stats::StatsStore::directoryIn(applicationData_));
    // The collector calls its probe after this method has returned, so the lambda holds the
    // clock's address and its own copy of the URL, not references to locals.
    core::Clock* clock = &platform.clock;
    const QUrl probeTarget(deployment.probeTarget);
    stats_ = std::make_unique<stats::StatsCollector>(
        *statsStore_, [clock, probeTarget] { return stats::probeTarget(probeTarget, *clock); },
        platform.clock, deployment.probeTarget);
    stats_->startHousekeeping();
    stats_->follow(*settings_);
}

// Can run only once device_, support_ and installer_ are set. The data folder is copied into the
// stage; the other fields are references, so their targets have to stay in place while the stage
// is used.
UpdateStage Startup::_updateStage(const DeploymentSettings& deployment, StartupPlatform& platform) {
    return UpdateStage{
        .clock = platform.clock,
        .deployment = deployment,
        .applicationData = applicationData_,
        .secrets = *secretStore_,
        .preferences = *preferences_,
        .device = *device_,
        .support = *support_,
        .installer = *installer_,
    };
}

void Startup::_makeContainer(std::string supportInstallId, const DeploymentSettings& deployment,
                             StartupPlatform& platform) {
    // The const element type keeps holders of the shared container from replacing its fields.
    // Ownership of stats and update stays with this object, and only two values of the deployment
    // settings are handed on.
    services_ = std::make_shared<const AppServices>(AppServices{
        .settings = *settings_,
        .device = *device_,
        .support = *support_,
        .clock = platform.clock,
        .deployment = {.brokerEndpoint = deployment.brokerEndpoint(),
                       .probeTarget = deployment.probeTarget},
        .supportInstallId = std::move(supportInstallId),
        .chooseSaveFile = platform.chooseSaveFile,
        .stats = stats_.get(),
        .update = update_.get(),
    });
}

}  // namespace lumora::app
