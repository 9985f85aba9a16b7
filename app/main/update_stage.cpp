/*
 * Builds the update service as a coroutine: the stored release key is read first, then the service
 * is created around callbacks into the install hold, the secret storage and the preferences, and
 * last it is wired and started. Events from the device, the support side and the application
 * window all end in poke(), which gives the service a chance to ask the hold again.
 */
#include "app/main/update_stage.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <stdexcept>

#include "app/main/install_hold.h"
#include "app/update/release_format.h"
#include "core/log.h"
#include "core/version.h"

namespace lumora::app {
namespace {

// The stored key wins over the built-in one; a key that is not one is no key.
std::optional<update::ReleaseVerifier> verifierFor(const std::optional<std::string>& stored,
                                                   const std::string& builtIn) {
    // A stored value wins by being present, not by being valid: a malformed stored key ends in
    // nullopt below even when the built-in one would decode.
    const std::string key = stored.value_or(builtIn);
    if (key.empty()) {
        return std::nullopt;
    }
    if (!update::decodeKey(key)) {
        core::logLine("[update] the release key is not an Ed25519 public key in base64");
        return std::nullopt;
    }
    return update::ReleaseVerifier(key);
}

}  // namespace

std::function<void()> endForInstaller(platform::PreferenceStore& preferences,
                                      std::function<void()> quit) {
    if (!quit) {
        quit = [] { QCoreApplication::exit(0); };
    }
    // The closure keeps a reference, so preferences must outlive it. A failed sync is only logged,
    // and the program still quits for the installer.
    return [&preferences, quit = std::move(quit)] {
        if (!preferences.sync()) {
            core::logLine("[update] preferences could not be saved before the installer");
        }
        quit();
    };
}

QCoro::Task<std::unique_ptr<update::UpdateService>> startUpdateService(UpdateStage stage) {
    // Arguments are named first: GCC 12 destroys temporaries inside co_await twice.
    std::string keyName(update::kReleaseKeySecret);
    const std::optional<std::string> stored = co_await stage.secrets.read(keyName);
    // stage is gone once this coroutine finishes, while the callbacks below run much later, so
    // they capture pointers to the long-lived objects and not stage itself.
    platform::SecretStorage* storage = &stage.secrets.storage();
    platform::PreferenceStore* preferences = &stage.preferences;
    device::DeviceService* device = &stage.device;
    support::SupportService* support = &stage.support;
    // Lives as long as the service that asks it.
    auto hold = std::make_shared<InstallHold>(stage.clock, *device, *support);
    auto service = std::make_unique<update::UpdateService>(update::UpdateService::Options{
        .clock = stage.clock,
        .base = QUrl(stage.deployment.updateBase),
        .trust = stage.deployment.brokerTrust(),
        .downloadDir =
            QDir(QString::fromStdString(stage.applicationData)).filePath("updates").toStdString(),
        .busy = [hold] { return hold->holds(); },
        .sessionActive = [hold] { return hold->sessionActive(); },
        .storeKey = [storage](std::string key) -> QCoro::Task<void> {
            std::string name(update::kReleaseKeySecret);
            const platform::SecretStatus written = co_await storage->write(name, std::move(key));
            // Throwing hands a failed write to whoever awaits storeKey, so it cannot pass for a
            // stored key.
            if (!written.ok) {
                throw std::runtime_error("the new release key could not be stored: " +
                                         written.error);
            }
        },
        .verifier = verifierFor(stored, stage.deployment.releaseKey),
        .installer = stage.installer,
        .exit = endForInstaller(*preferences),
        .currentBuild = core::buildNumber(),
    });
    // A plain pointer is enough, since the service's own callbacks keep the hold alive.
    update::UpdateService* raw = service.get();
    hold->onLapse([raw] { raw->poke(); });
    QObject::connect(device, &device::DeviceService::changed, raw, &update::UpdateService::poke);
    QObject::connect(support, &support::SupportService::changed, raw, &update::UpdateService::poke);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, raw,
                         [raw](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive) {
                                 raw->poke();
                             }
                         });
    }
    // Started only after every connection is made, so no change signalled from here on is missed.
    raw->start();
    co_return service;
}

}  // namespace lumora::app
