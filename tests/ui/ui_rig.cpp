#include "tests/ui/ui_rig.h"

#include <QApplication>

#include "tests/support/session_fixture.h"

namespace lumora::ui::testing {

using namespace std::chrono_literals;

UiRig::UiRig(bool show) {
    support = std::make_unique<support::SupportService>(support::SupportService::Options{
        .clock = clock,
        .engine = device.engine,
        .identity = {"5d2c6a80-1f4e-4b7a-9c3d-0e8f7a6b5c4d",
                     "secret-of-48-characters-secret-of-48-characters"},
        .endpoint = QUrl("wss://broker.test:8443/ws"),
        .trust = {},
        .connector =
            [this](const QUrl&) {
                supportLinks.push_back(std::make_shared<testkit::FakeBrokerChannel>(true));
                return supportLinks.back();
            },
        .recordingBackend = {},
    });
    services = std::make_shared<const app::AppServices>(app::AppServices{
        .settings = *device.settings,
        .device = *device.service,
        .support = *support,
        .clock = clock,
        .deployment = {.brokerEndpoint = QUrl("wss://broker.test:8443/ws"),
                       .probeTarget = "probe.test"},
        .supportInstallId = "5d2c6a80-1f4e-4b7a-9c3d-0e8f7a6b5c4d",
        .chooseSaveFile = {},
    });
    auto colours = std::make_unique<FakeColorScheme>();
    scheme = colours.get();
    app = std::make_unique<LumoraApp>(services, std::move(colours));
    app->resize(1280, 800);
    if (show) {
        app->show();
    }
    settle();
}

UiRig::~UiRig() {
    app.reset();
    settle();
    support.reset();
}

void UiRig::settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void UiRig::deviceWithCode(const std::string& code, core::Duration left) {
    if (device.links.empty()) {
        device.connect();
    }
    device.deliver(protocol::DeviceCode(code, clock.now() + left).toJson());
    settle();
}

void UiRig::supportDeliver(const protocol::Json& message) {
    supportLinks.back()->deliver(message);
    settle();
}

std::string UiRig::connect(const std::string& code) {
    const bool up = support->ready();
    support->connect(code);
    settle();
    if (!up) {
        supportDeliver(protocol::SupportReady("acc", 10, false, std::nullopt).toJson());
    }
    return supportLinks.back()->sent.back().value("requestId", "");
}

std::shared_ptr<support::SupportSession> UiRig::started(const std::string& sessionId,
                                                        const std::string& requestId,
                                                        const std::string& deviceName) {
    const auto base = support::testing::sessionStarted(sessionId, requestId);
    protocol::Json json = base->toJson();
    json["deviceName"] = deviceName;
    supportDeliver(json);
    return support->find(sessionId);
}

std::shared_ptr<support::SupportSession> UiRig::openSession(const std::string& sessionId,
                                                            const std::string& deviceName) {
    return started(sessionId, connect(), deviceName);
}

}  // namespace lumora::ui::testing
