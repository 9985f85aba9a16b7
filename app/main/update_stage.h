#pragma once
// Start-up's update stage: the release verifier with the stored or built-in key, the
// update service beside the device and support services, and what pokes it.

#include <functional>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/device/device_service.h"
#include "app/main/deployment_settings.h"
#include "app/settings/secret_store.h"
#include "app/support/support_service.h"
#include "app/update/update_service.h"
#include "core/clock.h"
#include "platform/installer.h"
#include "platform/preference_store.h"

namespace lumora::app {

// What the program does once an installer has the release: writes the preferences to disk
// (setters do not wait for that), then quit, which by default ends the event loop with
// exit code 0.
std::function<void()> endForInstaller(platform::PreferenceStore& preferences,
                                      std::function<void()> quit = {});

struct UpdateStage {
    core::Clock& clock;
    const DeploymentSettings& deployment;
    std::string applicationData;  // downloads go to its "updates" folder
    settings::SecretStore& secrets;
    platform::PreferenceStore& preferences;  // saved before the program ends for an installer
    device::DeviceService& device;
    support::SupportService& support;
    platform::Installer& installer;
};

// Builds, wires and starts the service; everything in stage must outlive it.
QCoro::Task<std::unique_ptr<update::UpdateService>> startUpdateService(UpdateStage stage);

}  // namespace lumora::app
