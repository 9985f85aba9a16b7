/*
 * Builds and takes down the rig, and plays the broker for the tests. The constructor works
 * upwards: the support service and the statistics first, then the services that refer to them,
 * then the root widget that uses those. Broker messages enter through the newest fake link and are
 * followed by settle(), so callers can read the new state at once. openSession() joins the two
 * halves of a session: connect() yields a request id and started() answers it.
 */
#include "tests/ui/ui_rig.h"

#include <QApplication>

#include "tests/support/session_fixture.h"

namespace lumora::ui::testing {

using namespace std::chrono_literals;

UiRig::UiRig(bool show, Files files) {
    support = std::make_unique<support::SupportService>(support::SupportService::Options{
        .clock = clock,
        .engine = device.engine,
        .identity = {"5d2c6a80-1f4e-4b7a-9c3d-0e8f7a6b5c4d",
                     "secret-of-48-characters-secret-of-48-characters"},
        .endpoint = QUrl("wss://broker.test:8443/ws"),
        .trust = {},
        .connector =
            [this](const QUrl&) {
                // Each link is shared with the service and kept here, so tests can deliver through
                // it and read what was sent. The newest is at the back.
                supportLinks.push_back(std::make_shared<testkit::FakeBrokerChannel>(true));
                return supportLinks.back();
            },
        .recordingBackend = [this](const support::HostChannelRecordingBackend::Sources&)
            -> std::unique_ptr<support::RecordingBackend> {
            // The plain pointer is noted before the return hands ownership to the caller.
            auto backend = std::make_unique<support::testing::InstantRecordingBackend>();
            recordings.push_back(backend.get());
            return backend;
        },
    });
    statsStore = std::make_unique<stats::StatsStore>(statsDir.path().toStdString());
    statsCollector = std::make_unique<stats::StatsCollector>(
        *statsStore, []() -> QCoro::Task<std::optional<core::Duration>> { co_return std::nullopt; },
        clock, QStringLiteral("probe.test"));
    // From here on the stored setting starts and stops the collector.
    statsCollector->follow(*device.settings);
    services = std::make_shared<const app::AppServices>(app::AppServices{
        .settings = *device.settings,
        .device = *device.service,
        .support = *support,
        .clock = clock,
        .deployment = {.brokerEndpoint = QUrl("wss://broker.test:8443/ws"),
                       .probeTarget = "probe.test"},
        .supportInstallId = "5d2c6a80-1f4e-4b7a-9c3d-0e8f7a6b5c4d",
        .chooseSaveFile =
            files == Files::toolkitDialog
                ? app::SaveFileChooser()
                : [this](app::SaveFileRequest request) -> QCoro::Task<std::optional<QString>> {
            // Recorded before it is answered, so cancelled requests count too. chooseFile is read
            // at each call, so a test may replace it between two exports.
            fileRequests.push_back(request);
            co_return chooseFile ? chooseFile(request) : std::nullopt;
        },
        .stats = statsCollector.get(),
    });
    // The plain pointer is taken before the move below; it is valid only as long as the app.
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
    // The app goes first because its widgets use the service. Member order alone would also
    // destroy it before support, but without the settle() in between that runs the deletions still
    // queued.
    app.reset();
    settle();
    support.reset();
}

void UiRig::settle() {
    // Handling events can post new ones, hence several rounds. Deferred deletes are sent
    // explicitly because processEvents() does not run them outside a running event loop.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void UiRig::deviceWithCode(const std::string& code, core::Duration left) {
    if (device.links.empty()) {
        device.connect();
    }
    // The deadline is absolute on the fake clock, so advancing that clock by left reaches it.
    device.deliver(protocol::DeviceCode(code, clock.now() + left).toJson());
    settle();
}

void UiRig::supportDeliver(const protocol::Json& message) {
    // Needs a link that the connector has already made; back() on an empty vector is undefined.
    supportLinks.back()->deliver(message);
    settle();
}

std::string UiRig::connect(const std::string& code) {
    // Read before connect(), because the ready message is delivered only when the service was not
    // yet up. A later call on a live link skips it.
    const bool up = support->ready();
    support->connect(code);
    settle();
    if (!up) {
        supportDeliver(protocol::SupportReady("acc", 10, false, std::nullopt).toJson());
    }
    // The connect request has to be the last message sent; one without a requestId yields an empty
    // string.
    return supportLinks.back()->sent.back().value("requestId", "");
}

std::shared_ptr<support::SupportSession> UiRig::started(const std::string& sessionId,
                                                        const std::string& requestId,
                                                        const std::string& deviceName) {
    const auto base = support::testing::sessionStarted(sessionId, requestId);
    protocol::Json json = base->toJson();
    // The name is patched into the JSON because sessionStarted() is given only the two ids.
    json["deviceName"] = deviceName;
    supportDeliver(json);
    return support->find(sessionId);
}

std::shared_ptr<support::SupportSession> UiRig::openSession(const std::string& sessionId,
                                                            const std::string& deviceName) {
    return started(sessionId, connect(), deviceName);
}

}  // namespace lumora::ui::testing
