#include <gtest/gtest.h>

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include "app/main/app_scope.h"
#include "app/main/startup.h"
#include "tests/device/device_fixture.h"
#include "tests/testkit/fake_autostart.h"
#include "tests/testkit/fake_process_runner.h"
#include "tests/testkit/fake_secret_storage.h"
#include "tests/testkit/task_wait.h"

using namespace lumora;
using namespace lumora::app;
using lumora::device::testing::Json;
using lumora::testkit::FakeBrokerChannel;

namespace {

// Forwards to a storage the test keeps, so it can look inside after start-up took over.
class SharedSecrets final : public platform::SecretStorage {
public:
    // Keeps only a reference, so the wrapped storage must outlive every wrapper made over it.
    explicit SharedSecrets(testkit::FakeSecretStorage& inner) : inner_(inner) {}
    QCoro::Task<platform::SecretRead> read(std::string key) override {
        return inner_.read(std::move(key));
    }
    QCoro::Task<platform::SecretStatus> write(std::string key, std::string value) override {
        return inner_.write(std::move(key), std::move(value));
    }
    QCoro::Task<platform::SecretStatus> remove(std::string key) override {
        return inner_.remove(std::move(key));
    }

private:
    testkit::FakeSecretStorage& inner_;
};

class StartupTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    core::FakeClock clock;
    rtc::fake::FakeEngine engine;
    testkit::FakeProcessRunner runner{clock};
    testkit::FakeSecretStorage secrets;
    testkit::FakeInputSink input;
    testkit::FakeWindowOps windows;
    testkit::FakeSystemActions actions;
    testkit::FakeScreenMetrics metrics;
    testkit::FakeAutostart autostart;
    // One entry per call of the device connector, in order. The channels are shared with the app,
    // so a test can still read them after the app is gone.
    std::vector<std::shared_ptr<FakeBrokerChannel>> deviceLinks;
    // The stored device id as it stood when the link of the same index was opened; empty if there
    // was none yet.
    std::vector<std::optional<std::string>> idWhenLinkOpened;

    StartupPlatform platform() {
        return StartupPlatform{
            .clock = clock,
            .engine = engine,
            .runner = runner,
            .messenger = nullptr,
            .openPreferences =
                [this] {
                    return platform::PreferenceStore::createAt(
                        dir.filePath("prefs.ini").toStdString());
                },
            .applicationData = [this] { return dir.path().toStdString(); },
            .openSecrets = [this] { return std::make_unique<SharedSecrets>(secrets); },
            .deviceParts =
                [this] {
                    return std::make_unique<device::DevicePlatformParts>(
                        engine.desktopCapturer(), input, windows, actions, metrics, autostart);
                },
            .deviceName = []() -> QCoro::Task<std::string> { co_return "desk-9"; },
            .deviceConnector =
                [this](const QUrl&) {
                    idWhenLinkOpened.push_back(secrets.get("device.id"));
                    deviceLinks.push_back(std::make_shared<FakeBrokerChannel>(true));
                    return deviceLinks.back();
                },
            .supportConnector = {},
            .recordingBackend = {},
            .chooseCodec = {},
            .preferVideo = {},
            .chooseSaveFile = {},
            .installer = {},
        };
    }
};

}  // namespace

TEST_F(StartupTest, FirstStartMakesTheIdentityBeforeTheDeviceLinkRegisters) {
    auto app = testkit::waitOrThrow(Startup::run(DeploymentSettings::defaults(), platform()));
    QCoreApplication::processEvents();
    ASSERT_EQ(deviceLinks.size(), 1u) << "the device link opens during start-up";
    const auto id = secrets.get("device.id");
    ASSERT_TRUE(id);
    // The id is known to be set here, so an empty entry, meaning a link opened too early, fails
    // the comparison.
    EXPECT_EQ(idWhenLinkOpened.at(0), id);
    // Registration has to be the very first message on the link.
    const Json hello = deviceLinks[0]->sent.at(0);
    EXPECT_EQ(hello["type"], "device.register");
    EXPECT_EQ(hello["deviceId"], *id);
    EXPECT_EQ(hello["deviceSecret"], *secrets.get("device.secret"));
    EXPECT_EQ(hello["name"], "desk-9");

    // The container holds the services, and the device handles the broker at once.
    const AppServices& services = *app->services();
    // The replies are delivered in the broker's order: registration first, then a code. The code
    // expires two minutes ahead on a clock that stands still in this test.
    deviceLinks[0]->deliver(protocol::DeviceRegistered(*id).toJson());
    deviceLinks[0]->deliver(
        protocol::DeviceCode("424242", clock.now() + std::chrono::minutes(2)).toJson());
    EXPECT_TRUE(services.device.online());
    EXPECT_EQ(services.device.code(), "424242");
    EXPECT_FALSE(services.support.linkRunning()) << "the console's link waits for a connect";
    EXPECT_TRUE(secrets.get("support.installId")) << "the console's identity exists too";

    // A second start keeps the identity.
    app.reset();
    auto again = testkit::waitOrThrow(Startup::run(DeploymentSettings::defaults(), platform()));
    QCoreApplication::processEvents();
    // The first link stays in the list, so the second start's link is at index 1.
    ASSERT_EQ(deviceLinks.size(), 2u);
    EXPECT_EQ(deviceLinks[1]->sent.at(0)["deviceId"], *id);
}

TEST_F(StartupTest, UnreadableSecretStorageStopsBeforeAnyLinkOpens) {
    // A failed read is not a missing key. Empty storage gets a new identity, as the first test
    // shows, while a read error has to end start-up with an exception.
    secrets.setReadsFail(true);
    EXPECT_THROW(testkit::waitOrThrow(Startup::run(DeploymentSettings::defaults(), platform())),
                 settings::SecretStoreError);
    // Gives queued work a turn, so that a link opened late would be noticed too.
    QCoreApplication::processEvents();
    EXPECT_TRUE(deviceLinks.empty());
}

TEST_F(StartupTest, StatisticsSwitchedOnLogALineEveryTenSecondsUntilSwitchedOff) {
    // A stand-in for the public site: answers every request at once with no content.
    QTcpServer site;
    // No port is given, so the system picks a free one, which goes into the probe address below.
    ASSERT_TRUE(site.listen(QHostAddress::LocalHost));
    QObject::connect(&site, &QTcpServer::newConnection, [&site] {
        // One signal can stand for several waiting connections, so they are taken until none is
        // left.
        while (QTcpSocket* socket = site.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
            });
        }
    });
    DeploymentSettings deployment = DeploymentSettings::defaults();
    deployment.probeTarget =
        QStringLiteral("http://127.0.0.1:%1/generate_204").arg(site.serverPort());
    auto app = testkit::waitOrThrow(Startup::run(deployment, platform()));
    const AppServices& services = *app->services();
    ASSERT_NE(services.stats, nullptr);
    EXPECT_EQ(services.stats->probeAddress(), deployment.probeTarget);
    EXPECT_FALSE(services.stats->running()) << "off by default";

    // Taken before the switch; the expected time of each record is counted from here.
    const core::WallTime switchedOn = clock.now();
    const QString today = QString::fromStdString(services.stats->store().fileFor(switchedOn));
    // Counts finished lines: "a\nb\n" splits into three pieces, which gives 2. A line without its
    // newline is not counted yet, and a file that cannot be opened counts as 0.
    auto lines = [&today] {
        QFile file(today);
        return file.open(QIODevice::ReadOnly) ? file.readAll().split('\n').size() - 1 : 0;
    };
    services.settings.setStatsEnabled(true);
    // The clock has not moved, so this first line shows that a check runs as soon as collecting is
    // switched on.
    ASSERT_TRUE(testkit::waitFor([&] { return lines() == 1; }));
    for (int expected = 2; expected <= 4; ++expected) {
        clock.advance(std::chrono::seconds(10));
        ASSERT_TRUE(testkit::waitFor([&] { return lines() == expected; }));
    }
    QFile file(today);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> written = file.readAll().split('\n');
    for (int i = 0; i < 4; ++i) {
        const stats::StatsRecord answered{switchedOn + std::chrono::seconds(10 * i),
                                          std::chrono::milliseconds(0)};
        EXPECT_EQ(written[i].toStdString(), answered.toLine())
            << "one check every ten seconds, each answered (no time passes on this clock)";
    }

    file.close();

    // The stored switch holds at the next start: collecting begins at once.
    app.reset();
    app = testkit::waitOrThrow(Startup::run(deployment, platform()));
    // The reference named services was bound to the first app's container, so the new one is
    // reached through app.
    EXPECT_TRUE(app->services()->stats->running());
    ASSERT_TRUE(testkit::waitFor([&] { return lines() == 5; }));
    app->services()->settings.setStatsEnabled(false);
    // Three intervals pass, enough for three more lines if collecting were still on.
    clock.advance(std::chrono::seconds(30));
    QCoreApplication::processEvents();
    EXPECT_EQ(lines(), 5);
}

TEST(AppScopeTest, ServicesComeFromTheNearestScope) {
    QObject orphan;
    EXPECT_THROW(AppScope::of(&orphan), std::logic_error);

    device::testing::DeviceRig rig;
    testkit::FakeSecretStorage secrets;
    core::FakeClock clock;
    support::SupportService supportService(
        support::SupportService::Options{.clock = clock,
                                         .engine = rig.engine,
                                         .identity = {"i", "s"},
                                         .authStore = nullptr,
                                         .endpoint = QUrl("wss://broker.test:8443/ws"),
                                         .trust = {},
                                         .connector = {},
                                         .recordingBackend = {}});
    auto services = std::make_shared<const AppServices>(AppServices{.settings = *rig.settings,
                                                                    .device = *rig.service,
                                                                    .support = supportService,
                                                                    .clock = clock,
                                                                    .deployment = {},
                                                                    .supportInstallId = {},
                                                                    .chooseSaveFile = {}});
    AppScope outer(services);
    QObject screen(&outer);
    QObject button(&screen);
    EXPECT_EQ(&AppScope::of(&button).device, rig.service.get());
}
