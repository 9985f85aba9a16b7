// labels: device broker
// Both roles of the program against the real broker over pinned TLS on loopback, their
// peer connections joined in memory by the fake engine: connect by code, approval, offer
// and answer, control, the console's end and both ratings.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "app/device/device_service.h"
#include "app/settings/app_settings.h"
#include "app/support/support_service.h"
#include "platform/preference_store.h"
#include "rtc/fake/fake_engine.h"
#include "tests/broker/broker_harness.h"
#include "tests/support/launch.h"
#include "tests/testkit/fake_autostart.h"
#include "tests/testkit/fake_input_sink.h"
#include "tests/testkit/fake_screen_metrics.h"
#include "tests/testkit/fake_system_actions.h"
#include "tests/testkit/fake_window_ops.h"

using namespace std::chrono_literals;
using namespace lumora;
using lumora::broker::test::BrokerHarness;
using platform::InputRecord;
using support::SessionPhase;

namespace {

// The device role on fakes for everything below the engine interface and the OS.
struct DeviceSide {
    explicit DeviceSide(core::Clock& clock, rtc::Engine& engine, const QUrl& endpoint,
                        const protocol::BrokerTrust& trust)
        : prefs(platform::PreferenceStore::createAt(dir.filePath("prefs.ini").toStdString())),
          settings(*prefs, settings::AppSettings::consentFileIn(dir.path().toStdString())),
          parts(engine.desktopCapturer(), input, windows, actions, metrics, autostart),
          service(settings::InstallIdentity{"0c9e7d1a-1b2c-4d3e-8f40-5a6b7c8d9e0f",
                                            "device-secret-device-secret-device-secret-device"},
                  "desk-1", settings,
                  device::DeviceService::Options{
                      .clock = clock,
                      .engine = engine,
                      .platform = parts,
                      .messenger = nullptr,
                      .endpoint = endpoint,
                      .trust = trust,
                      .connector = {},
                      .chooseCodec = {},
                      .preferVideo = {},
                  }) {}

    QTemporaryDir dir;
    testkit::FakeInputSink input;
    testkit::FakeWindowOps windows;
    testkit::FakeSystemActions actions;
    testkit::FakeScreenMetrics metrics;
    testkit::FakeAutostart autostart;
    std::unique_ptr<platform::PreferenceStore> prefs;
    settings::AppSettings settings;
    device::DevicePlatformParts parts;
    device::DeviceService service;
};

}  // namespace

TEST(SupportAndDeviceWithBroker, ATapReachesTheDevicesInputAndBothRatingsAreSaved) {
    BrokerHarness h(111);  // 127.0.0.111: the support area's second loopback address
    const protocol::BrokerTrust trust = h.appTrust();
    const QUrl endpoint = protocol::brokerEndpoint(h.host);

    core::FakeClock clock;
    rtc::fake::FakeEngine engine;
    engine.setAutoJoin(true);  // the device's connection is made first, then the console's
    DeviceSide device(clock, engine, endpoint, trust);
    support::SupportService console(support::SupportService::Options{
        .clock = clock,
        .engine = engine,
        .identity = {"11111111-2222-4333-8444-555555555555",
                     "console-secret-console-secret-console-secret-xx"},
        .endpoint = endpoint,
        .trust = trust,
        .connector = {},
        .recordingBackend = {},
    });
    // Both roles need two things to advance: Qt events for the sockets and flush() for the joined
    // peer connections. Each poll does both, then tests the condition; after ten seconds of real
    // time it gives up and returns false, which the callers turn into a fatal failure.
    auto settle = [&](const std::function<bool()>& done) {
        return QTest::qWaitFor(
            [&] {
                engine.flush();
                return done();
            },
            10000);
    };

    device.service.start();
    // The code comes from the broker after start(), and the next line dereferences the optional,
    // so the wait has to be fatal.
    ASSERT_TRUE(settle([&] { return device.service.code().has_value(); }));
    ASSERT_TRUE(console.connect(*device.service.code()));
    // The two ends learn of the session at different moments, so both are required. The device's
    // pointer is fetched anew on each poll because it is null until the session exists, and its
    // approval is checked before it is answered below.
    ASSERT_TRUE(settle([&] {
        const auto* s = device.service.session();
        return !console.sessions().empty() && s != nullptr && s->approval != nullptr;
    }));
    auto session = console.sessions().front();
    device.service.answerApproval(device.service.session()->approval, true);

    ASSERT_TRUE(settle([&] { return session->canControl(); }))
        << "phase " << static_cast<int>(session->phase());
    ASSERT_TRUE(settle([&] { return session->screenW() == 1920; })) << "the device's info";

    // Counted before the tap, so a batch that was already there cannot satisfy the wait for a new
    // one.
    const std::size_t batches = device.input.batches.size();
    ASSERT_TRUE(session->send(protocol::Control::tap(0.25, 0.75)));
    ASSERT_TRUE(settle([&] { return device.input.batches.size() > batches; }));
    const auto flags = InputRecord::kAbsolute | InputRecord::kMouseMove;
    // Fractions become absolute mouse coordinates on a 0 to 65535 scale, rounded: 0.25 gives
    // 16383.75, so 16384, and 0.75 gives 49151.25, so 49151. Press and release have to arrive in
    // the same batch.
    EXPECT_EQ(device.input.batches.back(),
              (std::vector<InputRecord>{
                  InputRecord::mouse(16384, 49151, 0, flags | InputRecord::kLeftDown),
                  InputRecord::mouse(16384, 49151, 0, flags | InputRecord::kLeftUp)}));

    const std::string id = session->sessionId();
    launch(console.disconnect(session));
    ASSERT_TRUE(settle([&] { return device.service.ratingPrompt() != nullptr; }))
        << "the device's session ends and offers its rating";
    EXPECT_EQ(device.service.session(), nullptr);
    EXPECT_EQ(session->phase(), SessionPhase::ended);

    ASSERT_NE(session->rating(), nullptr);
    session->rating()->select(5);
    session->rating()->submit();
    device.service.ratingPrompt()->select(3);
    device.service.ratingPrompt()->submit();
    // The device's prompt is fetched again on each poll and checked for null first, since the
    // service owns it and the pointer from an earlier poll is not kept.
    ASSERT_TRUE(settle([&] {
        return session->rating()->state() == quality::RatingState::sent &&
               device.service.ratingPrompt() != nullptr &&
               device.service.ratingPrompt()->state() == quality::RatingState::sent;
    }));
    // Read only after both sides report their rating as sent. The different values, 3 and 5, show
    // that each was stored under the right role.
    const auto ratings = h.broker->ratings(id);
    ASSERT_TRUE(ratings);
    EXPECT_EQ(ratings->device, 3);
    EXPECT_EQ(ratings->support, 5);

    launch(console.close(session));
    EXPECT_FALSE(console.linkRunning());
}
