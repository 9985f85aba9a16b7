// labels: device support
// When installing would disturb someone, and what the program saves before it ends for
// an installer.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/main/update_stage.h"
#include "tests/device/device_fixture.h"

using namespace lumora;
using lumora::device::testing::DeviceRig;
using testkit::FakeBrokerChannel;

namespace {

// The specialist's side: a real SupportService over a fake engine and fake channels. The clock is
// only referenced and must outlive this object. engine and channels are declared before service
// because its options refer to them, so they are also destroyed after it.
struct Support {
    explicit Support(core::FakeClock& clock) : clock(clock) {}
    core::FakeClock& clock;
    rtc::fake::FakeEngine engine;
    std::vector<std::shared_ptr<FakeBrokerChannel>> channels;
    support::SupportService service{support::SupportService::Options{
        .clock = clock,
        .engine = engine,
        .identity = {"install-1", "secret-of-48-characters-secret-of-48-characters"},
        .endpoint = QUrl("wss://broker.test:8443/ws"),
        .trust = {},
        .connector =
            [this](const QUrl&) {
                channels.push_back(std::make_shared<FakeBrokerChannel>());
                return channels.back();
            },
        .recordingBackend = {},
    }};
};

}  // namespace

TEST(UpdateBusyRule, SessionsPendingConnectsAndUnsettledRatingsAllCount) {
    DeviceRig rig;
    Support console(rig.clock);
    // Asks both services afresh at each call, so one lambda serves all the steps below.
    auto busy = [&] { return app::updateWouldDisturb(*rig.service, console.service); };
    rig.connect();
    EXPECT_FALSE(busy());

    rig.incoming("s1");
    EXPECT_TRUE(busy()) << "waiting for approval";
    rig.allow();
    rig.goLive();
    EXPECT_TRUE(busy()) << "live";
    rig.endByBroker("s1", "console");
    ASSERT_EQ(rig.service->session(), nullptr);
    ASSERT_NE(rig.service->ratingPrompt(), nullptr);
    EXPECT_TRUE(busy()) << "rating offered";
    rig.service->ratingPrompt()->select(5);
    // Submitting does not end the busy state; it lasts until the broker's SessionRatingSaved for
    // s1 arrives.
    rig.service->ratingPrompt()->submit();
    EXPECT_TRUE(busy()) << "rating on its way";
    rig.deliver(protocol::SessionRatingSaved("s1").toJson());
    EXPECT_FALSE(busy()) << "rating delivered";

    // The device side is idle again by now, so only the console's own pending connect can make
    // busy() true.
    ASSERT_TRUE(console.service.connect("123456"));
    EXPECT_TRUE(busy()) << "the specialist just asked to connect";
}

TEST(UpdateBusyRule, PreferencesReachTheDiskBeforeTheProgramEnds) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("prefs.ini").toStdString();
    auto store = platform::PreferenceStore::createAt(path);
    store->setString("settings.themeMode", "dark");
    bool quit = false;
    // endForInstaller returns a callable, which the trailing () runs at once. The value is checked
    // inside the quit callback, through a second store opened on the same path, because it must be
    // on disk at that moment and not merely after the call.
    app::endForInstaller(*store, [&] {
        quit = true;
        EXPECT_EQ(platform::PreferenceStore::createAt(path)->getString("settings.themeMode"),
                  "dark");
    })();
    EXPECT_TRUE(quit);
}
