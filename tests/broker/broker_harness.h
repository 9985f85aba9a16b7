#pragma once
// An in-process broker on its own loopback address with a throw-away CA and FakeClock,
// and plain WebSocket clients that speak the protocol at it frame by frame.
//
// Loopback addresses in use (one per test case, so cases can run in parallel; 127.0.1.N
// for the same cases on PostgreSQL):
// 60-69 sessions, 70-74 and 97 registration, 75-79 restart, 80-84 input limits, 85-86
// downloads, 87-89 the executable, 90-94 portal and operator controls, 95-96 clients that
// stop reading, 50-57 the network layer under floods; 40-44 kept state; 99-109 cluster
// nodes; 130-141 and 143-144 the update service's downloads; 142 a reply nobody reads and
// 150 the host spellings and 157 the key checks (tests/protocol), 150-151 the installed
// broker (tests/packaging);
// the address blocks' cases run in a network namespace of their own.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>

#include "app/protocol/broker_trust.h"
#include "app/protocol/messages.h"
#include "broker/broker.h"
#include "core/fake_clock.h"
#include "tests/testkit/test_pki.h"

namespace lumora::broker::test {

using protocol::Json;

// One protocol-level client: records every text frame it receives.
class TestClient : public QObject {
public:
    explicit TestClient(const std::string& caPem);
    ~TestClient() override;

    // Opens wss://HOST:8443/ws and waits for the handshake (or for the link to end).
    bool open(const QString& host);
    void send(const protocol::ProtocolMessage& m) { send(m.toJson()); }
    void send(const Json& j);
    void sendText(const QString& text);
    void sendBinary(const QByteArray& bytes);

    // The next frame received (waiting up to ms), decoded; nothing on time-out.
    std::optional<Json> next(int ms = 5000);
    // The next frame exactly as it arrived.
    std::optional<QString> nextText(int ms = 5000);
    // The next frame, which must be of this type (a test failure otherwise).
    Json expect(std::string_view type, int ms = 5000);
    // Like expect, but passes over code renewals that the clock brought on the way.
    Json expectPastCodes(std::string_view type, int ms = 5000);
    // The next frame read as message class T; null (and a test failure) otherwise.
    template <class T>
    std::shared_ptr<const T> expectMessage(int ms = 5000) {
        auto m = std::dynamic_pointer_cast<const T>(
            protocol::ProtocolMessage::fromJson(expect(T::kType, ms)));
        EXPECT_TRUE(m) << "unreadable " << T::kType;
        return m;
    }
    // True when nothing arrives within ms.
    bool quiet(int ms = 300);
    // Waits for the link to close; true when it did.
    bool waitClosed(int ms = 5000);
    bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    void close() { socket_.close(); }
    void abort() { socket_.abort(); }

private:
    QWebSocket socket_;
    std::deque<QString> inbox_;
    bool ended_ = false;
};

class BrokerHarness;

// A WebSocket client by hand over a TLS socket with a small read buffer: it can stop
// reading, leave pings unanswered and see every frame as it came.
class RawWebSocket {
public:
    explicit RawWebSocket(BrokerHarness& h);
    // Sends one masked text frame (an all-zero mask leaves the payload as it is).
    void send(const protocol::ProtocolMessage& m);
    // Opcodes of the whole frames that arrived so far (reads what is waiting).
    std::vector<int> opcodes();
    QSslSocket& socket() { return *socket_; }

private:
    std::unique_ptr<QSslSocket> socket_;
    QByteArray received_;
};

class BrokerHarness {
public:
    // Starts a broker on 127.0.0.n:8443 with its database in dir; tweak may change the
    // config first.
    explicit BrokerHarness(int n, const std::function<void(BrokerConfig&)>& tweak = {});
    // A broker listening on listen ("::" for every address) with a certificate for names;
    // clients reach it at host as a URL spells it ("[fd00:1::5]").
    BrokerHarness(const std::string& listen, const std::vector<std::string>& names,
                  const QString& host, const std::function<void(BrokerConfig&)>& tweak = {});
    // A new broker in place of the old one, on the same config and database.
    void restart();

    std::unique_ptr<TestClient> client();
    // A client that opened a link to the broker at host; it may have been refused.
    std::unique_ptr<TestClient> clientAt(const QString& at);
    // A bare TLS connection to the broker's port, for speaking HTTP or WebSocket by hand;
    // encrypted on return (a test failure otherwise). readBufferSize 0: unlimited.
    std::unique_ptr<QSslSocket> tlsSocket(qint64 readBufferSize = 0);
    // A client that registered as a device and got its code.
    std::unique_ptr<TestClient> device(const std::string& id, const std::string& secret,
                                       std::string* code = nullptr);
    // A client that said hello and got support.ready (passed back in ready when asked).
    std::unique_ptr<TestClient> console(const std::string& installId,
                                        std::optional<std::string> token = std::nullopt,
                                        Json* ready = nullptr);
    // console asks for the device with code; both sides' first messages come back.
    // NOLINTNEXTLINE(bugprone-exception-escape): moving its two Json values cannot throw
    struct Opened {
        Json started;
        Json incoming;
        std::string id() const { return started.value("sessionId", std::string()); }
    };
    Opened open(TestClient& console, TestClient& device, const std::string& code,
                const std::string& requestId = "r1");

    // A registered device and a console with a session between them.
    struct Pair {
        std::unique_ptr<TestClient> device;
        std::unique_ptr<TestClient> console;
        std::string code;
        std::string id;
    };
    Pair pair(const std::string& deviceId, const std::string& consoleId);

    // What the application needs to trust this broker: its key's pin beside a spare one,
    // and the test CA.
    protocol::BrokerTrust appTrust() const;

    static protocol::DeviceRegister registration(const std::string& id, const std::string& secret,
                                                 int version = protocol::kProtocolVersion);

    testkit::TestPki pki;
    QTemporaryDir dir;
    core::FakeClock clock;
    BrokerConfig config;
    std::unique_ptr<Broker> broker;
    QString host;
    std::string serverPin;  // pin of the broker's key
};

}  // namespace lumora::broker::test
