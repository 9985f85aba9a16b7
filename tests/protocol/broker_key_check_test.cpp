#include <gtest/gtest.h>

#include <QNetworkReply>
#include <QSslServer>
#include <QSslSocket>
#include <memory>

#include "app/protocol/auth_api.h"
#include "app/protocol/broker_connection.h"
#include "core/fake_clock.h"
#include "core/log.h"
#include "tests/testkit/task_wait.h"
#include "tests/testkit/test_pki.h"
#include "tests/testkit/tls_web_socket_server.h"

using namespace lumora;
using protocol::BrokerConnection;
using protocol::BrokerTrust;
using protocol::Json;
using protocol::ProtocolMessage;
using testkit::TestCertificate;
using testkit::TestPki;
using testkit::waitFor;

namespace {

const QString kHost = QStringLiteral("127.0.0.157");

// A TLS server that says nothing, counts the handshakes it began and what it reads once
// one is complete: the first bytes a client sends after TLS are its own (an upgrade or a
// request).
class CountingServer {
public:
    explicit CountingServer(const TestCertificate& cert) {
        server_.setSslConfiguration(testkit::serverTls(cert));
        EXPECT_TRUE(server_.listen(QHostAddress(kHost), 8443));
        // Emitted when a handshake starts, so refused ones count too; readyRead on a QSslSocket
        // reports decrypted data, which keeps handshake records out of bytes.
        QObject::connect(&server_, &QSslServer::startedEncryptionHandshake, [this](QSslSocket* s) {
            ++handshakes;
            QObject::connect(s, &QSslSocket::readyRead,
                             [this, s] { bytes += s->readAll().size(); });
        });
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
            while (server_.nextPendingConnection()) {
            }
        });
    }
    int handshakes = 0;
    qint64 bytes = 0;

private:
    // Being the last member it is destroyed first, while the counters its lambdas touch still
    // exist.
    QSslServer server_;
};

const TestPki& pki() {
    static TestPki instance;
    return instance;
}

// Opens the link or the sign-in API with trust until it fails or the server hears it.
std::string open(bool link, const BrokerTrust& trust, const CountingServer& server) {
    core::FakeClock clock;
    core::LogCapture log;
    if (link) {
        BrokerConnection::Options o;
        o.endpoint = protocol::brokerEndpoint(trust.host);
        o.label = "device";
        o.hello = [] { return ProtocolMessage::fromJson(Json{{"type", "devices.list"}}); };
        o.onMessage = [](BrokerConnection::Message) -> QCoro::Task<void> { co_return; };
        o.trust = trust;
        BrokerConnection connection(clock, std::move(o));
        connection.start();
        waitFor([&] { return server.bytes > 0 || log.contains("connect failed"); });
        // The first captured line stands for the failure; when the server heard the client, the
        // caller merely prints it.
        const auto lines = log.lines();
        return lines.empty() ? std::string() : lines.front();
    }
    protocol::AuthApi api(trust, clock);
    std::unique_ptr<QNetworkReply> reply(api.get("session"));
    waitFor([&] { return server.bytes > 0 || reply->isFinished(); });
    // An unfinished reply means the server heard the request first, so there is no failure to
    // report.
    return reply->isFinished() ? protocol::BrokerClient::failure(*reply) : std::string();
}

}  // namespace

TEST(BrokerKeyCheck, ServerWithAnUnpinnedKeyReceivesNothingAfterTheHandshake) {
    const TestCertificate cert = pki().serverCertificate(kHost.toStdString());
    const TestPki otherCa("Another CA");
    const QList<QSslCertificate> ca{QSslCertificate(QByteArray::fromStdString(pki().caPem()))};
    const std::string spare = TestPki::newKey().pin;
    struct Case {
        const char* what;
        std::string pins;
        QList<QSslCertificate> ca;
        const char* failure;  // part of the failure's text; nullptr: the server hears the client
    };
    // Each list pairs the spare with a second pin, because a list with one distinct pin is refused
    // before connecting. The failure text "" is found in any string, so the unknown CA case
    // accepts any non-empty failure.
    const Case cases[] = {
        {"unpinned key", spare + "," + TestPki::newKey().pin, ca, "Unexpected broker key"},
        {"pinned key, unknown CA",
         spare + "," + cert.pin,
         {QSslCertificate(QByteArray::fromStdString(otherCa.caPem()))},
         ""},
        {"pinned key", spare + "," + cert.pin, ca, nullptr},
    };
    for (const bool link : {true, false}) {
        for (const Case& c : cases) {
            const std::string what = std::string(link ? "link, " : "https, ") + c.what;
            CountingServer server(cert);
            const std::string failure = open(link, BrokerTrust{kHost, c.pins, c.ca}, server);
            // Whatever the client still had in flight would have arrived by now.
            waitFor([] { return false; }, 200);
            if (c.failure == nullptr) {
                EXPECT_GT(server.bytes, 0) << what << ": " << failure;
                continue;
            }
            EXPECT_FALSE(failure.empty()) << what;
            EXPECT_NE(failure.find(c.failure), std::string::npos) << what << ": " << failure;
            // Shows that the refusal came from a real handshake and not from a check made before
            // connecting.
            EXPECT_GE(server.handshakes, 1) << what;
            EXPECT_EQ(server.bytes, 0) << what << ": the server read the client's bytes";
        }
    }
}
