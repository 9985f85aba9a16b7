#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>

#include "app/protocol/broker_connection.h"
#include "core/fake_clock.h"
#include "core/log.h"
#include "tests/testkit/task_wait.h"
#include "tests/testkit/test_pki.h"
#include "tests/testkit/tls_web_socket_server.h"

using namespace lumora;
using namespace std::chrono_literals;
using protocol::BrokerConnection;
using protocol::BrokerTrust;
using protocol::Json;
using protocol::ProtocolMessage;
using testkit::TestCertificate;
using testkit::TestPki;
using testkit::TlsWebSocketServer;
using testkit::waitFor;

namespace {

// Compared as text with what dump() returns, so it has to be compact and keep this order of keys.
const std::string kRegistered = R"({"type":"device.registered","deviceId":"d1"})";

// The condition never holds, so this runs for the full time; it gives unwanted traffic a chance to
// show up before a test states that there was none.
void settle(int ms = 200) {
    waitFor([] { return false; }, ms);
}

const TestPki& pki() {
    static TestPki instance;
    return instance;
}

QHostAddress loopback(int n) {
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(n));
}

// A TLS server that does the WebSocket upgrade by hand and then only does what the test
// says: it never answers a ping.
class HandMadeBroker {
public:
    HandMadeBroker(int n, const TestCertificate& cert) {
        server_.setSslConfiguration(testkit::serverTls(cert));
        EXPECT_TRUE(server_.listen(loopback(n), 8443));
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
            while (auto* s = qobject_cast<QSslSocket*>(server_.nextPendingConnection())) {
                ++connections;
                socket_ = s;
                buffer_.clear();
                upgraded_ = false;
                QObject::connect(s, &QSslSocket::readyRead, [this, s] { read(s); });
            }
        });
    }

    void send(int opcode, const QByteArray& payload) {
        socket_->write(frame(opcode, payload));  // the tests send short frames only
    }
    // The head of a text frame announcing length bytes, which then follow as spaces.
    void sendLongText(quint64 length, qsizetype sent) {
        QByteArray head(2, char(0));
        head[0] = char(0x81);
        head[1] = char(127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            head += char((length >> shift) & 0xff);
        }
        socket_->write(head + QByteArray(sent, ' '));
    }

    // Unmasked server frames, written together with the upgrade answer.
    static QByteArray frame(int opcode, const QByteArray& payload) {
        // The first byte is the final-fragment bit plus the opcode, the second the plain length,
        // which limits payloads to 125 bytes. For example, frame(0x8, 03e8) gives 88 02 03 e8.
        return QByteArray(1, char(0x80 | opcode)) + char(payload.size()) + payload;
    }

    int connections = 0;
    int pings = 0;
    std::vector<std::string> texts;
    // Must be set before the client connects, since it is read once per upgrade.
    QByteArray withUpgrade;
    bool hangUpAfterUpgrade = false;
    bool upgraded() const { return upgraded_; }

private:
    QSslServer server_;
    QSslSocket* socket_ = nullptr;
    QByteArray buffer_;
    bool upgraded_ = false;

    void read(QSslSocket* s) {
        // The buffer belongs to the newest connection, so late bytes from an older one must not be
        // mixed in.
        if (s != socket_) {
            return;
        }
        buffer_ += s->readAll();
        if (!upgraded_) {
            // The request may arrive in pieces: until the blank line is there, the bytes stay in
            // the buffer for the next call. Anything after it is kept as the start of the frames.
            const qsizetype end = buffer_.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            const QByteArray head = buffer_.left(end);
            buffer_.remove(0, end + 4);
            // 19 is the length of the header name with its colon and space; the key then runs to
            // the end of that line.
            const qsizetype at = head.indexOf("Sec-WebSocket-Key: ") + 19;
            const QByteArray key = head.mid(at, head.indexOf("\r\n", at) - at).trimmed();
            // The client compares this with the key it sent, so a fixed answer would make it
            // reject the upgrade.
            const QByteArray accept =
                QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                         QCryptographicHash::Sha1)
                    .toBase64();
            // One write for the answer and the extra frames, so that the client can receive both
            // in a single read, before it has dealt with the upgrade.
            s->write(
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                accept + "\r\n\r\n" + withUpgrade);
            upgraded_ = true;
            if (hangUpAfterUpgrade) {
                // Closing waits until the pending data is written, so the answer and the frames
                // still go out. The return skips frame parsing, so no hello is recorded from this
                // read.
                s->disconnectFromHost();
                return;
            }
        }
        // Client frames are masked; short ones are all the client sends here.
        while (buffer_.size() >= 6) {
            // Six bytes come before the payload: two of header and four of mask. The hello
            // {"type":"devices.list"} has 23 bytes, so its second byte is 0x97, length becomes 23
            // and the whole frame takes 29 bytes.
            const int opcode = buffer_[0] & 0x0f;
            const int length = buffer_[1] & 0x7f;
            // An incomplete frame stays in the buffer until more arrives. Lengths of 126 and 127
            // announce a longer length field, which is not parsed here.
            if (length > 125 || buffer_.size() < 6 + length) {
                return;
            }
            QByteArray payload = buffer_.mid(6, length);
            for (int i = 0; i < length; ++i) {
                // The mask is bytes 2 to 5 and repeats every four: payload byte 5 is combined with
                // buffer_[3].
                payload[i] = char(payload[i] ^ buffer_[2 + i % 4]);
            }
            // Dropping just this frame lets the loop go on with the next one when a single read
            // brought several.
            buffer_.remove(0, 6 + length);
            if (opcode == 0x9) {
                ++pings;
            } else if (opcode == 0x1) {
                texts.push_back(payload.toStdString());
            }
        }
    }
};

// Counts TCP connections and never says a word.
class MuteServer {
public:
    // Plain TCP without TLS: the client's handshake gets no answer, so the connection stays in its
    // opening phase until the client gives up.
    MuteServer(int n, quint16 port) {
        EXPECT_TRUE(server_.listen(loopback(n), port));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                ++connections;
                QObject::connect(s, &QTcpSocket::disconnected, [this] { ++disconnects; });
            }
        });
    }
    int connections = 0;
    int disconnects = 0;

private:
    QTcpServer server_;
};

// Tests hold their links as locals, so a link is gone before the clock, the log and the counters
// that it and its callbacks use.
class BrokerSocketTest : public testing::Test {
protected:
    core::FakeClock clock;
    core::LogCapture log;
    std::vector<std::string> handled;
    int losses = 0;

    // Builds the link without starting it. The same host goes into the endpoint and the trust, so
    // the pins apply to this target; a port other than 8443 is useful just for testing the
    // refusal.
    std::unique_ptr<BrokerConnection> link(int n, std::string pins, quint16 port = 8443,
                                           QList<QSslCertificate> ca = caList()) {
        const QString host = loopback(n).toString();
        BrokerConnection::Options o;
        o.endpoint = QUrl(QStringLiteral("wss://%1:%2/ws").arg(host).arg(port));
        o.label = "device";
        o.hello = [] { return ProtocolMessage::fromJson(Json{{"type", "devices.list"}}); };
        o.onMessage = [this](BrokerConnection::Message m) -> QCoro::Task<void> {
            handled.push_back(m->toJson().dump());
            co_return;
        };
        // Counts the end of a link that had opened; the tests below show that a failed opening
        // leaves it at zero.
        o.onLoss = [this] { ++losses; };
        o.trust = BrokerTrust{host, std::move(pins), std::move(ca)};
        return std::make_unique<BrokerConnection>(clock, std::move(o));
    }

    static QList<QSslCertificate> caList() {
        return {QSslCertificate(QByteArray::fromStdString(pki().caPem()))};
    }
    // The fresh pin comes first, so a match also shows that the link looks beyond the first entry.
    static std::string pinsWith(const TestCertificate& cert) {
        return TestPki::newKey().pin + "," + cert.pin;
    }
};

}  // namespace

TEST_F(BrokerSocketTest, PinnedLinkSendsHelloFirstDeliversMessagesAndSurvivesKeepAlive) {
    const auto cert = pki().serverCertificate("127.0.0.21");
    TlsWebSocketServer broker(loopback(21), cert);
    auto device = link(21, pinsWith(cert));
    device->start();
    ASSERT_TRUE(waitFor([&] { return !broker.received.empty(); }))
        << testing::PrintToString(log.lines());
    EXPECT_TRUE(device->connected());
    EXPECT_EQ(broker.received, std::vector<std::string>{R"({"type":"devices.list"})"});

    broker.clients[0]->sendTextMessage(QString::fromStdString(kRegistered));
    ASSERT_TRUE(waitFor([&] { return !handled.empty(); }));
    EXPECT_EQ(handled[0], kRegistered);
    ASSERT_TRUE(device->send(*ProtocolMessage::fromJson(Json::parse(kRegistered))));
    ASSERT_TRUE(waitFor([&] { return broker.received.size() == 2; }));

    // Pings go out every 20 s and are answered, so a minute of quiet changes nothing.
    for (int i = 0; i < 3; ++i) {
        clock.advance(20s);
        settle(150);
    }
    EXPECT_TRUE(device->connected());
    EXPECT_EQ(losses, 0);

    device->stop();
    ASSERT_TRUE(waitFor([&] { return broker.disconnects == 1; }));
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(broker.clients.size(), 1u);
}

TEST_F(BrokerSocketTest, UnpinnedKeyIsRefusedBeforeTheHello) {
    const auto cert = pki().serverCertificate("127.0.0.22");
    TlsWebSocketServer broker(loopback(22), cert);
    auto device = link(22, TestPki::newKey().pin + "," + TestPki::newKey().pin);
    device->start();
    ASSERT_TRUE(waitFor([&] { return log.contains("connect failed"); }));
    EXPECT_TRUE(log.contains("[device] connect failed: Unexpected broker key"));
    ASSERT_TRUE(
        waitFor([&] { return broker.disconnects == static_cast<int>(broker.clients.size()); }));
    EXPECT_TRUE(broker.received.empty());
    EXPECT_FALSE(device->connected());
    EXPECT_EQ(losses, 0);
    EXPECT_EQ(clock.pendingTimers(), 1u);  // the retry
}

TEST_F(BrokerSocketTest, PinDoesNotReplaceChainAndHostNameChecks) {
    const TestPki otherCa("Someone Else");
    struct Case {
        const char* what;
        TestCertificate cert;
    };
    const Case cases[] = {
        {"unknown CA", otherCa.serverCertificate("127.0.0.23")},
        {"other host", pki().serverCertificate("127.0.0.99")},
    };
    for (const auto& c : cases) {
        TlsWebSocketServer broker(loopback(23), c.cert);
        core::LogCapture caseLog;
        auto device = link(23, pinsWith(c.cert));
        device->start();
        ASSERT_TRUE(waitFor([&] { return caseLog.contains("connect failed"); })) << c.what;
        EXPECT_FALSE(caseLog.contains("Unexpected broker key")) << c.what;
        EXPECT_TRUE(broker.received.empty()) << c.what;
        EXPECT_FALSE(device->connected()) << c.what;
    }
}

TEST_F(BrokerSocketTest, UntrustedConfigurationFailsWithoutAnyTraffic) {
    const auto cert = pki().serverCertificate("127.0.0.24");
    const std::string a = TestPki::newKey().pin, b = cert.pin;
    // Port 8444 has a listener too, so an attempt on the wrong port would be counted instead of
    // merely failing.
    MuteServer brokerPort(24, 8443), otherPort(24, 8444);
    struct Case {
        quint16 port;
        std::string pins;
    };
    // The first case has a good list but the wrong port. Among the others are a single pin, an
    // empty entry between two good pins and a trailing comma: one bad entry spoils the whole list,
    // even though the server's pin is in it.
    const Case cases[] = {{8444, a + "," + b},
                          {8443, b},
                          {8443, a + ",," + b},
                          {8443, a + "," + b + ","},
                          {8443, ""}};
    for (const auto& c : cases) {
        core::LogCapture caseLog;
        auto device = link(24, c.pins, c.port);
        device->start();
        ASSERT_TRUE(waitFor([&] { return caseLog.contains("connect failed"); })) << c.pins;
        EXPECT_TRUE(caseLog.contains("[device] connect failed: Untrusted broker configuration"));
    }
    settle();
    EXPECT_EQ(brokerPort.connections, 0);
    EXPECT_EQ(otherPort.connections, 0);
}

TEST_F(BrokerSocketTest, OpeningThatTakesTenSecondsFailsAndRetries) {
    MuteServer mute(25, 8443);
    auto device = link(25, pinsWith(pki().serverCertificate("127.0.0.25")));
    device->start();
    ASSERT_TRUE(waitFor([&] { return mute.connections == 1; }));
    // 9.9 s and then 0.1 s add up to exactly 10 s, which pins the limit from both sides.
    clock.advance(9900ms);
    settle(50);
    EXPECT_FALSE(log.contains("connect failed"));
    clock.advance(100ms);
    // Checked without waiting: the timeout runs inside advance(), while the closing of the socket
    // below needs real time to reach the server.
    EXPECT_TRUE(log.contains("[device] connect failed: opening the connection timed out"));
    ASSERT_TRUE(waitFor([&] { return mute.disconnects == 1; }));
    EXPECT_EQ(losses, 0);
    clock.advance(3s);
    ASSERT_TRUE(waitFor([&] { return mute.connections == 2; }));
}

TEST_F(BrokerSocketTest, StopDuringTheHandshakeLeavesNothingBehind) {
    MuteServer mute(26, 8443);
    auto device = link(26, pinsWith(pki().serverCertificate("127.0.0.26")));
    device->start();
    // The connection must have reached the server first, so that stop() meets a handshake in
    // progress.
    ASSERT_TRUE(waitFor([&] { return mute.connections == 1; }));
    device->stop();
    ASSERT_TRUE(waitFor([&] { return mute.disconnects == 1; }));
    // Neither the timeout for opening nor a retry may remain, otherwise the link would come back
    // after it was stopped.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_EQ(losses, 0);
    clock.advance(60s);
    settle(50);
    EXPECT_EQ(mute.connections, 1);
}

TEST_F(BrokerSocketTest, SilentBrokerIsFoundByThePingAndLeftForANewLink) {
    const auto cert = pki().serverCertificate("127.0.0.27");
    HandMadeBroker broker(27, cert);
    auto device = link(27, pinsWith(cert));
    device->start();
    ASSERT_TRUE(waitFor([&] { return broker.texts.size() == 1; }));
    EXPECT_TRUE(device->connected());

    clock.advance(20s);
    // The ping has to arrive before the clock moves on. It is sent at 20 s; at 39.9 s the link
    // still holds, and at 40 s it is given up.
    ASSERT_TRUE(waitFor([&] { return broker.pings == 1; }));
    clock.advance(19900ms);
    EXPECT_TRUE(device->connected());
    clock.advance(100ms);
    EXPECT_FALSE(device->connected());
    EXPECT_EQ(losses, 1);
    clock.advance(3s);
    // A second hello shows that the new link was fully opened, not just connected.
    ASSERT_TRUE(waitFor([&] { return broker.connections == 2 && broker.texts.size() == 2; }));
}

TEST_F(BrokerSocketTest, BinaryInvalidJsonAndArrayFramesAreIgnored) {
    const auto cert = pki().serverCertificate("127.0.0.28");
    HandMadeBroker broker(28, cert);
    auto device = link(28, pinsWith(cert));
    device->start();
    ASSERT_TRUE(waitFor([&] { return broker.texts.size() == 1; }));
    // A valid message in a binary frame, cut-off JSON, and an array around a valid message, then
    // the one good frame. The frames arrive in order, so once the last is handled the first three
    // have been passed over.
    broker.send(0x2, QByteArray::fromStdString(kRegistered));
    broker.send(0x1, "{\"type\":");
    broker.send(0x1, "[{\"type\":\"device.blocked\"}]");
    broker.send(0x1, "{\"type\":\"device.blocked\"}");
    ASSERT_TRUE(waitFor([&] { return !handled.empty(); }));
    settle(50);
    EXPECT_EQ(handled, std::vector<std::string>{R"({"type":"device.blocked"})"});
    EXPECT_TRUE(device->connected());
}

TEST_F(BrokerSocketTest, AMessageLargerThanAnyTheBrokerSendsEndsTheLink) {
    const auto cert = pki().serverCertificate("127.0.0.36");
    HandMadeBroker broker(36, cert);
    auto device = link(36, pinsWith(cert));
    device->start();
    ASSERT_TRUE(waitFor([&] { return broker.texts.size() == 1; }));
    broker.send(0x1, QByteArray::fromStdString(kRegistered));
    ASSERT_TRUE(waitFor([&] { return !handled.empty(); }));
    // Announced as 1 GiB; the first 2 MiB are past the cap already.
    broker.sendLongText(quint64(1) << 30, 2 << 20);
    ASSERT_TRUE(waitFor([&] { return losses == 1; }));
    EXPECT_FALSE(device->connected());
}

TEST_F(BrokerSocketTest, WhatTheBrokerSendsWithTheUpgradeReachesTheOwner) {
    const std::string banned = R"({"type":"error","code":"banned","message":"closed"})";
    for (const bool hangUp : {false, true}) {
        const int n = hangUp ? 35 : 34;
        const auto cert = pki().serverCertificate(loopback(n).toString().toStdString());
        HandMadeBroker broker(n, cert);
        broker.withUpgrade = HandMadeBroker::frame(0x1, QByteArray::fromStdString(banned));
        if (hangUp) {
            // A close frame with status 1000 (0x03e8) right behind the message: the client gets
            // the message, the close and the end of the connection almost at once.
            broker.withUpgrade += HandMadeBroker::frame(0x8, QByteArray::fromHex("03e8"));
            broker.hangUpAfterUpgrade = true;
        }
        // Both passes share the fixture, so what the first left behind would satisfy the waits of
        // the second.
        handled.clear();
        losses = 0;
        auto device = link(n, pinsWith(cert));
        device->start();
        ASSERT_TRUE(waitFor([&] { return !handled.empty(); })) << hangUp;
        EXPECT_EQ(handled, std::vector<std::string>{banned}) << hangUp;
        if (hangUp) {
            // The upgrade succeeded, so this counts as the loss of an open link and not as a
            // failed connect.
            ASSERT_TRUE(waitFor([&] { return losses == 1; }));
            EXPECT_FALSE(device->connected());
        } else {
            ASSERT_TRUE(waitFor([&] { return broker.texts.size() == 1; }));  // the hello
            EXPECT_TRUE(device->connected());
        }
    }
}
