// A hostile server with the pinned key that answers version.json with an endless body
// cannot make the device hold it: the description is read as it comes and given up
// past its cap.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/update/update_service.h"
#include "core/detached.h"
#include "core/fake_clock.h"
#include "tests/testkit/junk_server.h"
#include "tests/testkit/process_memory.h"
#include "tests/testkit/task_wait.h"
#include "tests/testkit/test_pki.h"
#include "tests/update/release_fixture.h"

using namespace lumora;
using namespace lumora::update;

namespace {

const QString kHost = QStringLiteral("127.0.0.144");
// The cast comes before the shift because 2 << 30 is 2147483648, one more than a 32-bit int can
// hold.
constexpr qint64 kJunk = qint64(2) << 30;  // 2 GiB of spaces

// Its kind makes the service look for the "exe" installer. An installation would report failure at
// once, and this test never gets that far.
class StubInstaller final : public platform::Installer {
public:
    std::string kind() const override { return "exe"; }
    void install(const std::string&, const Confirm&, Done done) override {
        done({platform::InstallResult::End::failed, "not here"});
    }
};

}  // namespace

TEST(UpdateDescription, AnEndlessDescriptionEndsInAStatusWithoutBeingHeld) {
    testkit::TestPki pki;
    const auto cert = pki.serverCertificate(kHost.toStdString());
    update::testing::SigningKey key;
    testkit::JunkServer server(QHostAddress(kHost), cert, kJunk);
    QTemporaryDir home;
    core::FakeClock clock;
    StubInstaller installer;
    // The pin list names an unrelated fresh key first and the server's own second, so the
    // connection succeeds only if a match with any entry is enough.
    UpdateService service(UpdateService::Options{
        .clock = clock,
        .base = QUrl("https://" + kHost + ":8443/download/"),
        .trust = protocol::BrokerTrust{kHost, testkit::TestPki::newKey().pin + "," + cert.pin,
                                       QSslCertificate::fromData(
                                           QByteArray::fromStdString(pki.caPem()))},
        .downloadDir = home.filePath("updates").toStdString(),
        .busy = {},
        .sessionActive = {},
        .storeKey = {},
        .verifier = ReleaseVerifier(key.text()),
        .installer = installer,
        .exit = {},
        .currentBuild = 1004,
    });
    core::startDetached(service.check(), "check");
    // Waits for the body to start flowing, so that the next wait cannot take a check that has not
    // begun for one that has finished. The fake clock never moves, so no timeout on it can end the
    // check.
    ASSERT_TRUE(testkit::waitFor([&] { return server.sent > 0; }));
    ASSERT_TRUE(testkit::waitFor([&] { return !service.checking(); }, 30'000));
    EXPECT_EQ(service.status(), "Не удалось проверить обновления: описание выпуска больше 64 КиБ");
    // Fewer bytes sent than offered means that the device broke off the transfer and did not read
    // to the end and discard.
    EXPECT_LT(server.sent, kJunk);
    const long peak = testkit::peakResidentKiB(QCoreApplication::applicationPid());
    // A measurement that failed and gave zero would slip under the limit below. That limit is 200
    // MiB, about a tenth of the body, so holding the whole body would clearly exceed it.
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 200 * 1024) << "peak resident KiB";
}
