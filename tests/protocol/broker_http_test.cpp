#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>

#include "app/protocol/auth_api.h"
#include "app/protocol/broker_client.h"
#include "core/fake_clock.h"
#include "tests/testkit/junk_server.h"
#include "tests/testkit/task_wait.h"
#include "tests/testkit/test_pki.h"

using namespace lumora;
using namespace std::chrono_literals;
using protocol::BrokerClient;
using protocol::BrokerTrust;
using testkit::TestCertificate;
using testkit::TestPki;
using testkit::waitFor;

namespace {

const TestPki& pki() {
    // Created on first use and then shared, so server certificates and caList() come from the same
    // CA.
    static TestPki instance;
    return instance;
}

QString address(int n) {
    return QStringLiteral("127.0.0.%1").arg(n);
}

QList<QSslCertificate> caList() {
    return {QSslCertificate(QByteArray::fromStdString(pki().caPem()))};
}

// HTTPS on 127.0.0.N:8443 answering every request with "ok"; keeps what it was sent.
class HttpsServer {
public:
    HttpsServer(int n, const TestCertificate& cert) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(cert.pem)));
        config.setPrivateKey(QSslKey(QByteArray::fromStdString(cert.keyPem), QSsl::Ec));
        server_.setSslConfiguration(config);
        EXPECT_TRUE(server_.listen(QHostAddress(address(n)), 8443));
        // Watched from the first TLS byte, so a client that goes away right after its own
        // handshake is still seen.
        QObject::connect(&server_, &QSslServer::startedEncryptionHandshake, [this](QSslSocket* s) {
            // Counted when the handshake starts, before the client has judged the key, so a client
            // that then aborts is included.
            ++handshakes;
            QObject::connect(s, &QSslSocket::readyRead, [this, s] {
                // A request may arrive in pieces, so the bytes are collected until the blank line
                // that ends the headers.
                received += s->readAll();
                if (received.contains("\r\n\r\n")) {
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    // Qt closes the socket only after the pending bytes have been written, so the
                    // answer is not cut off.
                    s->disconnectFromHost();
                }
            });
        });
        // Accepted sockets belong to the server; taking them keeps its queue short.
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
            while (server_.nextPendingConnection()) {
            }
        });
    }
    int handshakes = 0;
    QByteArray received;

private:
    QSslServer server_;
};

// Accepts connections and counts them but never sends a byte, so a TLS client stays stuck in its
// handshake.
class MuteServer {
public:
    MuteServer(int n, quint16 port) {
        EXPECT_TRUE(server_.listen(QHostAddress(address(n)), port));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (server_.nextPendingConnection()) {
                ++connections;
            }
        });
    }
    int connections = 0;

private:
    QTcpServer server_;
};

// The caller keeps ownership of the reply. If it never finishes, the check fails and the function
// still returns, so the test can go on.
std::string finish(QNetworkReply* reply, QByteArray* body = nullptr) {
    EXPECT_TRUE(waitFor([&] { return reply->isFinished(); }));
    if (body) {
        *body = reply->readAll();
    }
    return reply->error() == QNetworkReply::NoError ? std::string() : BrokerClient::failure(*reply);
}

}  // namespace

TEST(BrokerHttp, SignInApiReachesThePinnedBroker) {
    core::FakeClock clock;
    const auto cert = pki().serverCertificate(address(30).toStdString());
    HttpsServer server(30, cert);
    // The server's pin is second in the list; one matching entry is enough.
    protocol::AuthApi api(
        BrokerTrust{address(30), TestPki::newKey().pin + "," + cert.pin, caList()}, clock);
    QByteArray body;
    // Declared after api, so the reply is destroyed before the object that made it.
    std::unique_ptr<QNetworkReply> reply(api.get("session"));
    EXPECT_EQ(finish(reply.get(), &body), "");
    EXPECT_EQ(body, "ok");
    EXPECT_TRUE(server.received.startsWith("GET /api/session HTTP/1.1\r\n"))
        << server.received.toStdString();
}

TEST(BrokerHttp, AReplyNobodyReadsHoldsNoMoreThanItsBuffer) {
    core::FakeClock clock;
    const auto cert = pki().serverCertificate("127.0.0.142");
    testkit::JunkServer server(QHostAddress("127.0.0.142"), cert, qint64(256) << 20);
    protocol::AuthApi api(
        BrokerTrust{"127.0.0.142", TestPki::newKey().pin + "," + cert.pin, caList()}, clock);
    std::unique_ptr<QNetworkReply> reply(api.get("session"));
    // The server writes only what the client takes; once that stops, it stays stopped.
    qint64 before = -1;
    while (before != server.sent) {
        before = server.sent;
        waitFor([] { return false; }, 300);
    }
    EXPECT_GT(server.sent, 0);
    EXPECT_LT(server.sent, qint64(32) << 20);
    EXPECT_LE(reply->bytesAvailable(), BrokerClient::kReadBuffer);
}

TEST(BrokerHttp, UnpinnedKeyIsAbortedBeforeTheRequestGoesOut) {
    core::FakeClock clock;
    const auto cert = pki().serverCertificate(address(31).toStdString());
    HttpsServer server(31, cert);
    protocol::AuthApi api(
        BrokerTrust{address(31), TestPki::newKey().pin + "," + TestPki::newKey().pin, caList()},
        clock);
    std::unique_ptr<QNetworkReply> reply(api.get("session"));
    EXPECT_EQ(finish(reply.get()), "Unexpected broker key");
    // The condition is never true, so this only keeps the event loop running and gives a late
    // request the chance to arrive before the check.
    waitFor([] { return false; }, 200);
    // One handshake shows that the client did connect, and that it did not try again after the
    // refusal.
    EXPECT_EQ(server.handshakes, 1);
    EXPECT_TRUE(server.received.isEmpty()) << server.received.toStdString();
}

TEST(BrokerHttp, RefusedTargetsAndSlowConnectionsFail) {
    core::FakeClock clock;
    MuteServer other(32, 8444), slow(32, 8443);
    const std::string pins = TestPki::newKey().pin + "," + TestPki::newKey().pin;
    QNetworkAccessManager nam;
    const QUrl wrongPort("https://" + address(32) + ":8444/api");
    const auto client = protocol::brokerClient(wrongPort, BrokerTrust{address(32), pins, caList()});
    std::unique_ptr<QNetworkReply> refused(client.get(nam, wrongPort, clock));
    EXPECT_FALSE(refused->isFinished());  // reported from the event loop, like any reply
    EXPECT_EQ(finish(refused.get()), "Untrusted broker configuration");
    EXPECT_EQ(other.connections, 0);

    const QUrl target("https://" + address(32) + ":8443/api");
    std::unique_ptr<QNetworkReply> waiting(client.get(nam, target, clock));
    ASSERT_TRUE(waitFor([&] { return slow.connections == 1; }));
    clock.advance(9900ms);
    EXPECT_FALSE(waiting->isFinished());
    clock.advance(100ms);
    EXPECT_EQ(finish(waiting.get()), "нет соединения за 10 с");
}

TEST(BrokerHttp, ClientForAnotherHostConnectsWithoutPinning) {
    core::FakeClock clock;
    HttpsServer server(33, pki().serverCertificate(address(33).toStdString()));
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration withTestCa = saved;
    withTestCa.addCaCertificates(caList());
    // The test CA goes into the process-wide default because the trust below carries no CA list.
    // The saved default is restored at the end so that other tests do not inherit it.
    QSslConfiguration::setDefaultConfiguration(withTestCa);

    const QUrl target("https://" + address(33) + ":8443/x");
    // The trust names a different host than the target, so its empty pin list does not block the
    // request.
    const auto client = protocol::brokerClient(target, BrokerTrust{"broker.test", "", {}});
    QNetworkAccessManager nam;
    QByteArray body;
    std::unique_ptr<QNetworkReply> reply(client.get(nam, target, clock));
    EXPECT_EQ(finish(reply.get(), &body), "");
    EXPECT_EQ(body, "ok");
    QSslConfiguration::setDefaultConfiguration(saved);
}
