/*
 * Checks that key pinning holds however the broker's host is written. Two TLS servers on an IPv4
 * and an IPv6 loopback address present a certificate from a test CA that the whole process trusts,
 * so ordinary certificate checks pass and the pins decide. Each spelling is tried once with wrong
 * pins and once with the right one. A hello reaching either server means the connection was
 * accepted; a logged connect failure means it was refused.
 */
#include <gtest/gtest.h>

#include <QSslKey>
#include <QWebSocket>
#include <QWebSocketServer>

#include "app/protocol/broker_connection.h"
#include "core/fake_clock.h"
#include "core/log.h"
#include "tests/testkit/private_hosts.h"
#include "tests/testkit/task_wait.h"
#include "tests/testkit/test_pki.h"

using namespace lumora;
using protocol::BrokerConnection;
using protocol::BrokerTrust;
using protocol::Json;
using protocol::ProtocolMessage;
using testkit::TestCertificate;
using testkit::TestPki;
using testkit::waitFor;

namespace {

// Every spelling below reaches one of these two addresses.
const QString kV4 = QStringLiteral("127.0.0.150");
const QString kV6 = QStringLiteral("::1");
const std::string kName = "xn--90aexm.xn--p1ai";  // блог.рф

// A TLS WebSocket server that keeps the first text of every client.
class Broker {
public:
    Broker(const QString& address, const TestCertificate& cert)
        : server_("spelling broker", QWebSocketServer::SecureMode) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(cert.pem)));
        config.setPrivateKey(QSslKey(QByteArray::fromStdString(cert.keyPem), QSsl::Ec));
        server_.setSslConfiguration(config);
        // The port has to be the one brokerEndpoint() picks, since the test passes it only a host.
        // Both servers can use it because their addresses differ.
        EXPECT_TRUE(server_.listen(QHostAddress(address), 8443))
            << server_.errorString().toStdString();
        QObject::connect(&server_, &QWebSocketServer::newConnection, [this] {
            // One signal may stand for several waiting clients, so the queue is emptied each time.
            while (QWebSocket* s = server_.nextPendingConnection()) {
                s->setParent(&server_);  // the server hands its sockets over unowned
                QObject::connect(s, &QWebSocket::textMessageReceived,
                                 [this](const QString& t) { hellos.push_back(t.toStdString()); });
            }
        });
    }
    std::vector<std::string> hellos;

private:
    QWebSocketServer server_;
};

// The test CA stands in for a public root: trusted by the whole process, as a
// TLS-inspecting proxy's CA or any public CA would be.
class PubliclyTrusted {
public:
    explicit PubliclyTrusted(const std::string& caPem)
        : saved_(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration config = saved_;
        config.addCaCertificate(QSslCertificate(QByteArray::fromStdString(caPem)));
        // The default applies to configurations created from it later, so this object has to exist
        // before the connections are made.
        QSslConfiguration::setDefaultConfiguration(config);
    }
    ~PubliclyTrusted() { QSslConfiguration::setDefaultConfiguration(saved_); }

private:
    QSslConfiguration saved_;
};

}  // namespace

TEST(BrokerHostSpelling, EverySpellingOfTheBrokerHostIsPinned) {
    // The name is listed with and without its trailing dot, so that both spellings resolve to the
    // IPv4 server.
    const std::string names = kName + " " + kName + ".";
    if (!testkit::inPrivateHosts("127.0.0.1 localhost\n" + kV4.toStdString() + " " + names +
                                 "\n")) {
        return;
    }
    const TestPki pki;
    const PubliclyTrusted trusted(pki.caPem());
    // The certificate covers the name and both addresses, so a refusal cannot come from a host
    // name mismatch.
    const TestCertificate cert =
        pki.serverCertificate({kName, kV4.toStdString(), kV6.toStdString()});
    Broker v4(kV4, cert), v6(kV6, cert);

    const std::string kSpellings[] = {
        "[::1]",
        "[0:0:0:0:0:0:0:1]",
        "2130706582",           // 127.0.0.150 as one decimal number
        "0x7f.0x96",            // the same in hex, two parts
        "0X7F.0.0.0226",        // upper-case hex and octal parts
        kName,                  // punycode
        "XN--90AEXM.XN--P1AI",  // upper case
        kName + ".",            // trailing dot
        "блог.рф",              // the same name in Unicode
    };
    const std::string wrongPins = TestPki::newKey().pin + "," + TestPki::newKey().pin;
    // The matching pin comes second, so the check must go through the whole list and not stop at
    // the first entry.
    const std::string rightPins = TestPki::newKey().pin + "," + cert.pin;
    for (const std::string& spelling : kSpellings) {
        for (const bool pinned : {false, true}) {
            const QString host = QString::fromStdString(spelling);
            core::FakeClock clock;
            core::LogCapture log;
            // The servers live through all rounds, so hellos from the previous one must be cleared
            // or they would count as a success here.
            v4.hellos.clear();
            v6.hellos.clear();
            BrokerConnection::Options o;
            o.endpoint = protocol::brokerEndpoint(host);
            o.label = "device";
            o.hello = [] { return ProtocolMessage::fromJson(Json{{"type", "devices.list"}}); };
            o.onMessage = [](BrokerConnection::Message) -> QCoro::Task<void> { co_return; };
            // The trust gets the host in the same spelling as the endpoint, so the two have to be
            // recognised as one host in each form.
            o.trust = BrokerTrust{host, pinned ? rightPins : wrongPins, {}};
            BrokerConnection link(clock, std::move(o));
            link.start();
            // The spelling decides which server is reached, IPv6 forms the one and the rest the
            // other, so both are counted.
            const auto heard = [&] { return v4.hellos.size() + v6.hellos.size() > 0; };
            // Either outcome ends the wait. The fake clock is never advanced, so no retry can blur
            // the result of the first attempt.
            ASSERT_TRUE(waitFor([&] { return heard() || log.contains("connect failed"); }))
                << spelling;
            if (pinned) {
                EXPECT_TRUE(heard()) << spelling << ": " << testing::PrintToString(log.lines());
            } else {
                EXPECT_FALSE(heard()) << spelling << " reached a server whose key is not pinned";
                EXPECT_TRUE(log.contains("[device] connect failed: Unexpected broker key"))
                    << spelling << ": " << testing::PrintToString(log.lines());
            }
        }
    }
}
