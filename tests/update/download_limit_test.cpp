// A server that keeps a download alive with a byte now and then cannot hold the update
// service (and every later check and installation) for ever.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include "app/update/update_service.h"
#include "core/detached.h"
#include "core/fake_clock.h"
#include "tests/testkit/task_wait.h"
#include "tests/testkit/test_pki.h"
#include "tests/update/release_fixture.h"

using namespace lumora;
using namespace lumora::update;
using namespace std::chrono_literals;

namespace {

const QString kHost = QStringLiteral("127.0.0.140");

class StubInstaller final : public platform::Installer {
public:
    std::string kind() const override { return "exe"; }
    void install(const std::string&, const Confirm&, Done done) override {
        done({platform::InstallResult::End::failed, "not here"});
    }
};

// HTTPS on kHost:8443: the description at once, the installer's head and then one byte
// each time drip() is called.
class DrippingServer {
public:
    // Serves TLS with the test certificate, whose key is an elliptic-curve one; QSslKey has to be
    // told so. The configuration must be in place before listen(), as connections take it over
    // when they arrive.
    DrippingServer(const testkit::TestCertificate& cert, std::string description)
        : description_(std::move(description)) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(cert.pem)));
        tls.setPrivateKey(QSslKey(QByteArray::fromStdString(cert.keyPem), QSsl::Ec));
        server_.setSslConfiguration(tls);
        EXPECT_TRUE(server_.listen(QHostAddress(kHost), 8443));
        QObject::connect(&server_, &QSslServer::pendingConnectionAvailable, [this] {
            // One signal may stand for several waiting connections, so the queue is drained until
            // it returns null. Each handler uses its socket as context and so disappears with it.
            while (auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection())) {
                QObject::connect(socket, &QSslSocket::readyRead, socket,
                                 [this, socket] { answer(socket); });
            }
        });
    }
    // Does nothing before the installer has been requested or once its socket is gone, so dripped
    // counts only bytes really written and can be compared with the size of the partial file.
    void drip() {
        if (installer_) {
            installer_->write("x");
            ++dripped;
        }
    }
    int dripped = 0;

private:
    // Looks only at the start of the request. Anything other than the two known paths gets no
    // reply.
    void answer(QSslSocket* socket) {
        const QByteArray head = socket->readAll();
        if (head.startsWith("GET /download/version.json ")) {
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(description_.size()) +
                "\r\n\r\n" + QByteArray::fromStdString(description_));
        } else if (head.startsWith("GET /download/Lumora-Setup.exe ")) {
            // Promises 100000 bytes but sends none, which leaves the client waiting for a body
            // that only drip() feeds.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            installer_ = socket;
        }
    }
    std::string description_;
    QSslServer server_;
    QPointer<QSslSocket> installer_;
};

}  // namespace

TEST(UpdateDownload, AServerThatDripsBytesRunsIntoTheOverallLimit) {
    testkit::TestPki pki;
    const auto cert = pki.serverCertificate(kHost.toStdString());
    update::testing::SigningKey key;
    // The described size matches the promised length. The loop below sends at most 100 bytes, so
    // the file cannot be completed, its digest is never compared, and only a time limit can end
    // the download.
    DrippingServer server(
        cert, update::testing::document(
                  key, update::testing::payload("1.0.1005+1005", 100000, std::string(64, 'a'))));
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
        .sessionActive = {},
        .storeKey = {},
        .verifier = ReleaseVerifier(key.text()),
        .installer = installer,
        .exit = {},
        .currentBuild = 1004,
    });
    core::startDetached(service.check(), "check");
    // The name carries the build from the description, 1005, which is offered because it is above
    // the current 1004.
    const QString part = home.filePath("updates/lm-update-1005.exe.part");
    ASSERT_TRUE(testkit::waitFor([&] { return QFileInfo::exists(part); }));
    // A byte every 100 s never trips the 120-second silence, only the limit on the whole.
    int steps = 0;
    // The bound of 100 steps makes a missing limit fail the test instead of hanging it.
    while (service.checking() && steps < 100) {
        server.drip();
        // The byte must have reached the file before the clock moves. If it arrived late, two
        // steps would add up to 200 s without data and the silence limit would end the download
        // instead.
        ASSERT_TRUE(testkit::waitFor([&] { return QFileInfo(part).size() == server.dripped; }))
            << "step " << steps;
        clock.advance(100s);
        // The result is ignored on purpose: in most steps the check goes on and this short wait
        // simply runs out. It gives the service a chance to notice the new time.
        testkit::waitFor([&] { return !service.checking(); }, 20);
        ++steps;
    }
    // 36 steps of 100 s are 3600 s, exactly the 60 minutes in the status; after 35 steps only 3500
    // s have passed.
    EXPECT_EQ(steps, 36);
    EXPECT_EQ(service.status(), "Не удалось проверить обновления: загрузка заняла больше 60 минут");
    EXPECT_FALSE(QFileInfo::exists(part));
    // Giving up must leave neither the partial file nor a finished one under the installer's name.
    EXPECT_EQ(QDir(home.filePath("updates")).entryList({"lm-update-*"}, QDir::Files),
              QStringList());
}
