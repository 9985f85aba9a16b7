#pragma once
// The whole application on fakes for screen tests and previews: the device rig of the
// device tests, a support service on a fake broker link, both on one FakeClock, a fixed
// colour preference, and the root widget at 1280 by 800.

#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main/app_services.h"
#include "app/support/support_service.h"
#include "app/ui/shell/lumora_app.h"
#include "platform/color_scheme.h"
#include "tests/device/device_fixture.h"
#include "tests/support/session_fixture.h"
#include "tests/testkit/fake_broker_channel.h"

namespace lumora::ui::testing {

// A desktop preference the test sets.
class FakeColorScheme final : public platform::ColorScheme {
public:
    bool prefersDark() const override { return dark; }
    void onChange(std::function<void()> listener) override { listener_ = std::move(listener); }
    void set(bool prefersDark) {
        dark = prefersDark;
        if (listener_) {
            listener_();
        }
    }
    bool dark = false;

private:
    std::function<void()> listener_;
};

class UiRig {
public:
    // Where the screens' save-file requests go: the toolkit's own dialog, or chooseFile.
    enum class Files { toolkitDialog, fakeChooser };

    // show: the root is shown (offscreen) at 1280 by 800.
    explicit UiRig(bool show = true, Files files = Files::toolkitDialog);
    ~UiRig();

    device::testing::DeviceRig device;
    core::FakeClock& clock = device.clock;
    std::vector<std::shared_ptr<testkit::FakeBrokerChannel>> supportLinks;
    std::unique_ptr<support::SupportService> support;
    // Every session's recorder backend, in the order they were made; each lives as long
    // as its session.
    std::vector<support::testing::InstantRecordingBackend*> recordings;
    // The connection log in a folder of the rig's own; no check ever succeeds.
    QTemporaryDir statsDir;
    std::unique_ptr<stats::StatsStore> statsStore;
    std::unique_ptr<stats::StatsCollector> statsCollector;
    // With Files::fakeChooser, answers the screens' save-file requests (recorded here);
    // nothing means cancelled.
    std::function<std::optional<QString>(const app::SaveFileRequest&)> chooseFile;
    std::vector<app::SaveFileRequest> fileRequests;
    std::shared_ptr<const app::AppServices> services;
    FakeColorScheme* scheme = nullptr;  // owned by the app
    std::unique_ptr<LumoraApp> app;

    // Device: registered with the code, its deadline 120 s away.
    void deviceWithCode(const std::string& code = "482913",
                        core::Duration left = std::chrono::seconds(120));
    // Support: connect(code) sent over a link that came up ready; returns the request id.
    std::string connect(const std::string& code = "123456");
    // Support: a session that the broker started for requestId.
    std::shared_ptr<support::SupportSession> started(const std::string& sessionId,
                                                     const std::string& requestId,
                                                     const std::string& deviceName = "office-pc");
    // Support: connect + started.
    std::shared_ptr<support::SupportSession> openSession(
        const std::string& sessionId, const std::string& deviceName = "office-pc");
    void supportDeliver(const protocol::Json& message);
    // Lets queued events (deferred deletes, layouts) run.
    void settle();

    template <typename T>
    T* find(const QString& name) const {
        return app->findChild<T*>(name);
    }
};

}  // namespace lumora::ui::testing
