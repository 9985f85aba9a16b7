// A hostile server with the pinned key that answers version.json with an endless body
// cannot make the device hold it: the description is read as it comes and given up
// past its cap.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include "app/update/update_service.h"
#include "core/detached.h"
#include "core/fake_clock.h"
#include "tests/testkit/process_memory.h"
#include "tests/testkit/task_wait.h"
#include "tests/testkit/test_pki.h"
#include "tests/update/release_fixture.h"

using namespace lumora;
using namespace lumora::update;

namespace {

const QString kHost = QStringLiteral("127.0.0.141");
constexpr qint64 kJunk = qint64(2) << 30;  // 2 GiB of spaces
constexpr qint64 kQueued = 1 << 20;        // what the server keeps in flight at most

class StubInstaller final : public platform::Installer {
public:
    std::string kind() const override { return "exe"; }
    void install(const std::string&, const Confirm&, Done done) override {
        done({platform::InstallResult::End::failed, "not here"});
    }
};

// HTTPS on kHost:8443 answering every request with 200 and kJunk spaces, written as the
// client takes them so neither side needs to hold them.
class JunkServer {
public:
    explicit JunkServer(const testkit::TestCertificate& cert) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(cert.pem)));
        tls.setPrivateKey(QSslKey(QByteArray::fromStdString(cert.keyPem), QSsl::Ec));
        server_.setSslConfiguration(tls);
        EXPECT_TRUE(server_.listen(QHostAddress(kHost), 8443));
        QObject::connect(&server_, &QSslServer::pendingConnectionAvailable, [this] {
            while (auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection())) {
                QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " +
                                  QByteArray::number(kJunk) + "\r\n\r\n");
                    topUp(socket);
                });
                QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket,
                                 [this, socket] { topUp(socket); });
            }
        });
    }
    qint64 sent = 0;

private:
    void topUp(QSslSocket* socket) {
        const QByteArray chunk(64 * 1024, ' ');
        while (sent < kJunk && socket->encryptedBytesToWrite() + socket->bytesToWrite() < kQueued) {
            sent += socket->write(chunk.left(static_cast<qsizetype>(std::min<qint64>(chunk.size(), kJunk - sent))));
        }
    }
    QSslServer server_;
};

}  // namespace

TEST(UpdateDescription, AnEndlessDescriptionEndsInAStatusWithoutBeingHeld) {
    testkit::TestPki pki;
    const auto cert = pki.serverCertificate(kHost.toStdString());
    update::testing::SigningKey key;
    JunkServer server(cert);
    QTemporaryDir home;
    core::FakeClock clock;
    StubInstaller installer;
    UpdateService service(UpdateService::Options{
        .clock = clock,
        .base = QUrl("https://" + kHost + ":8443/download/"),
        .trust = protocol::BrokerTrust{kHost, testkit::TestPki::newKey().pin + "," + cert.pin,
                                       QSslCertificate::fromData(
                                           QByteArray::fromStdString(pki.caPem()))},
        .downloadDir = home.filePath("updates").toStdString(),
        .busy = {},
        .storeKey = {},
        .verifier = ReleaseVerifier(key.text()),
        .installer = installer,
        .exit = {},
        .currentBuild = 1004,
    });
    core::startDetached(service.check(), "check");
    ASSERT_TRUE(testkit::waitFor([&] { return server.sent > 0; }));
    ASSERT_TRUE(testkit::waitFor([&] { return !service.checking(); }, 30'000));
    EXPECT_EQ(service.status(),
              "Не удалось проверить обновления: описание выпуска больше 64 КиБ");
    EXPECT_LT(server.sent, kJunk);
    const long peak = testkit::peakResidentKiB(QCoreApplication::applicationPid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 200 * 1024) << "peak resident KiB";
}
