// labels: device support
// Start-up's update stage: the stored release key, the real broker's downloads, when
// installing would disturb someone, and what the program saves before it ends for an
// installer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/main/install_hold.h"
#include "app/main/update_stage.h"
#include "app/update/release_format.h"
#include "tests/broker/broker_harness.h"
#include "tests/device/device_fixture.h"
#include "tests/testkit/fake_secret_storage.h"
#include "tests/testkit/task_wait.h"
#include "tests/update/release_fixture.h"

using namespace lumora;
using lumora::device::testing::DeviceRig;
using testkit::FakeBrokerChannel;

namespace {

// The specialist's side of the program, with a fake engine and fake broker channels in place of
// real ones.
struct Support {
    explicit Support(core::FakeClock& fakeClock) : clock(fakeClock) {}
    // The clock is borrowed and must outlive this object. The engine and channels stand before
    // service because its options use them, and they are destroyed after it.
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
                // Every connection gets a channel of its own, kept here as well so that it stays
                // alive for the test.
                channels.push_back(std::make_shared<FakeBrokerChannel>());
                return channels.back();
            },
        .recordingBackend = {},
    }};
};

}  // namespace

class NoInstaller final : public platform::Installer {
public:
    std::string kind() const override { return "exe"; }
    // Asks confirm like a real installer but never starts anything, so the program is never told
    // to end.
    void install(const std::string& file, const Confirm& confirm, Done done) override {
        ++calls;
        done({confirm(file) ? platform::InstallResult::End::failed
                            : platform::InstallResult::End::cancelled,
              "not in this test"});
    }
    int calls = 0;
};

void put(const QString& path, const std::string& content) {
    QFile f(path);
    // As a helper it returns early on failure, but the test calling it goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content.data(), static_cast<qint64>(content.size()));
}

TEST(UpdateStage, AStartedServiceFetchesAHigherBuildFromTheBrokerUnderTheStoredKey) {
    QTemporaryDir served, home;
    broker::test::BrokerHarness h(
        141, [&](broker::BrokerConfig& c) { c.downloadDir = served.path().toStdString(); });
    // The broker's description is signed with stored, while the deployment names builtIn. An
    // update can be found only if the stored key is the one used.
    update::testing::SigningKey builtIn, stored;
    const std::string setup(50'000, 'q');
    put(served.filePath("Lumora-Setup.exe"), setup);
    put(served.filePath("version.json"),
        update::testing::document(
            stored,
            update::testing::payload("1.0.1005+1005", static_cast<std::int64_t>(setup.size()),
                                     update::testing::sha256Hex(setup))));

    DeviceRig rig;
    // The device rig and the broker have separate clocks. They are set to the same time, so both
    // sides judge dates alike.
    rig.clock.setWallTime(h.clock.now());
    Support console(rig.clock);
    auto preferences = platform::PreferenceStore::createAt(home.filePath("p.ini").toStdString());
    testkit::FakeSecretStorage secrets;
    // Must be in place before startUpdateService() runs, which takes the key from this store.
    secrets.put(std::string(update::kReleaseKeySecret), stored.text());
    settings::SecretStore secretStore(*preferences, secrets);
    app::DeploymentSettings deployment = app::DeploymentSettings::defaults();
    const protocol::BrokerTrust trust = h.appTrust();
    // The host, pins and extra certificates come from the test broker; without them the pinned
    // connection could not be made.
    deployment.brokerHost = trust.host;
    deployment.brokerPins = trust.pins;
    deployment.extraCaCertificates = trust.extraCaCertificates;
    deployment.updateBase = "https://" + h.host + ":8443/download/";
    deployment.releaseKey = builtIn.text();  // the stored key takes its place
    NoInstaller installer;

    rig.connect();
    // The session must be waiting before the service starts, or the installer could be called as
    // soon as the download is done.
    rig.incoming("s1");  // a session waits for approval, so nothing installs yet
    auto service = testkit::waitOrThrow(app::startUpdateService(app::UpdateStage{
        .clock = rig.clock,
        .deployment = deployment,
        .applicationData = home.path().toStdString(),
        .secrets = secretStore,
        .preferences = *preferences,
        .device = *rig.service,
        .support = console.service,
        .installer = installer,
    }));
    // The test never calls check() itself: the service comes back already started and fetches on
    // its own.
    ASSERT_TRUE(testkit::waitFor([&] { return service->readyVersion().has_value(); }))
        << service->status();
    EXPECT_EQ(service->readyVersion(), "1.0.1005");
    EXPECT_EQ(service->status(),
              "Версия 1.0.1005 загружена и установится, когда не будет активных сеансов");
    // The folder lies under applicationData, and the file carries the build number.
    EXPECT_TRUE(QFile::exists(home.filePath("updates/lm-update-1005.exe")));
    EXPECT_EQ(installer.calls, 0);

    // The declined session ends; the device service's notice pokes the installation.
    rig.allow(false);
    ASSERT_TRUE(testkit::waitFor([&] { return installer.calls == 1; }));
    EXPECT_EQ(service->status(), "Не удалось установить обновление: not in this test");
}

TEST(UpdateBusyRule, SessionsHoldAndSayBusyUnsettledRatingsHoldForTenMinutes) {
    DeviceRig rig;
    Support console(rig.clock);
    app::InstallHold hold(rig.clock, *rig.service, console.service);
    int lapses = 0;
    hold.onLapse([&] { ++lapses; });
    rig.connect();
    // Being connected without a session holds nothing back.
    EXPECT_FALSE(hold.holds());

    rig.incoming("s1");
    EXPECT_TRUE(hold.holds() && hold.sessionActive()) << "waiting for approval";
    rig.allow();
    rig.goLive();
    EXPECT_TRUE(hold.holds() && hold.sessionActive()) << "live";
    rig.endByBroker("s1", "console");
    // The session is gone and only the rating prompt is left, so what follows tests the prompt
    // alone.
    ASSERT_EQ(rig.service->session(), nullptr);
    ASSERT_NE(rig.service->ratingPrompt(), nullptr);
    // The two answers part here: holds() delays the automatic installation, while sessionActive()
    // lets the button go ahead.
    EXPECT_TRUE(hold.holds()) << "rating offered";
    EXPECT_FALSE(hold.sessionActive()) << "rating offered";
    rig.service->ratingPrompt()->select(5);
    // Submitting is not enough to let go; the hold waits for the broker's confirmation or the time
    // limit.
    rig.service->ratingPrompt()->submit();
    EXPECT_TRUE(hold.holds()) << "rating on its way";
    // The broker never confirms it: ten minutes on, it holds nothing back any more.
    rig.clock.advance(app::InstallHold::kRatingLimit - std::chrono::seconds(1));
    EXPECT_TRUE(hold.holds());
    EXPECT_EQ(lapses, 0);
    rig.clock.advance(std::chrono::seconds(1));
    // The callback comes once, at the limit itself. No session event happens at that moment which
    // could otherwise wake a waiting installation.
    EXPECT_EQ(lapses, 1);
    EXPECT_FALSE(hold.holds()) << "rating unconfirmed for ten minutes";
    EXPECT_FALSE(hold.sessionActive());

    // The device side has no session now, so the hold has to come from the support service, and
    // from the request alone, before any answer.
    ASSERT_TRUE(console.service.connect("123456"));
    EXPECT_TRUE(hold.holds() && hold.sessionActive()) << "the specialist just asked to connect";
}

TEST(UpdateBusyRule, PreferencesReachTheDiskBeforeTheProgramEnds) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("prefs.ini").toStdString();
    auto store = platform::PreferenceStore::createAt(path);
    store->setString("settings.themeMode", "dark");
    bool quit = false;
    // endForInstaller() returns a function, which is called at once here. It must save first and
    // then call the given quit callback.
    app::endForInstaller(*store, [&] {
        quit = true;
        // A second store opened on the same path sees only what is on disk, so this proves the
        // value was saved before quitting, not after.
        EXPECT_EQ(platform::PreferenceStore::createAt(path)->getString("settings.themeMode"),
                  "dark");
    })();
    // Without this, a callback that never ran would skip the check inside it unnoticed.
    EXPECT_TRUE(quit);
}
