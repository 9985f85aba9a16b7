/*
 * Runs a real broker inside the test process and gives tests the clients to talk to it over TLS.
 * BrokerHarness writes a certificate, fills the config and starts the broker; device(), console()
 * and pair() build on TestClient to reach a registered or connected state. Broker and clients
 * share one thread, so waiting goes through QTest::qWaitFor or qWait, which keep the event loop
 * turning. RawWebSocket speaks the frame format by hand, for cases that need to see opcodes or to
 * leave data unread.
 */
#include "tests/broker/broker_harness.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

#include <gtest/gtest.h>

#include "broker/store/open_store.h"
#include "tests/broker/cluster_servers.h"

namespace lumora::broker::test {

TestClient::TestClient(const std::string& caPem) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities, so the test CA is the one this client accepts.
    tls.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(caPem)));
    socket_.setSslConfiguration(tls);
    connect(&socket_, &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { inbox_.push_back(text); });
    connect(&socket_, &QWebSocket::disconnected, this, [this] { ended_ = true; });
}

TestClient::~TestClient() {
    socket_.abort();
}

bool TestClient::open(const QString& host) {
    socket_.open(QUrl("wss://" + host + ":8443/ws"));
    // Also ends on a disconnect, so a refused link need not use up the five seconds.
    if (!QTest::qWaitFor([this] { return connected() || ended_; }, 5000)) {
        return false;
    }
    return connected();
}

void TestClient::send(const Json& j) {
    sendText(QString::fromStdString(j.dump()));
}

void TestClient::sendText(const QString& text) {
    socket_.sendTextMessage(text);
}

void TestClient::sendBinary(const QByteArray& bytes) {
    socket_.sendBinaryMessage(bytes);
}

// Takes messages in order of arrival; one that came before the call is returned without waiting.
std::optional<QString> TestClient::nextText(int ms) {
    if (!QTest::qWaitFor([this] { return !inbox_.empty(); }, ms)) {
        return std::nullopt;
    }
    QString text = inbox_.front();
    inbox_.pop_front();
    return text;
}

std::optional<Json> TestClient::next(int ms) {
    auto text = nextText(ms);
    if (!text) {
        return std::nullopt;
    }
    // Parses without exceptions: text that is not JSON yields a discarded value.
    return Json::parse(text->toStdString(), nullptr, false);
}

// Looks at the very next message only and consumes it even if the type is wrong. After a timeout
// the test is marked failed but gets an empty object, so it runs on.
Json TestClient::expect(std::string_view type, int ms) {
    auto j = next(ms);
    if (!j) {
        ADD_FAILURE() << "no message, expected " << type;
        return Json::object();
    }
    EXPECT_EQ(j->value("type", std::string()), type) << j->dump();
    return *j;
}

// Like expect(), but skips device.code messages that arrive in between, unless that type is the
// one asked for. The limit applies to each message: with ms at 1000 and two codes skipped, the
// wait can last almost three seconds.
Json TestClient::expectPastCodes(std::string_view type, int ms) {
    for (;;) {
        auto j = next(ms);
        if (!j) {
            ADD_FAILURE() << "no message, expected " << type;
            return Json::object();
        }
        const auto t = j->value("type", std::string());
        if (t != "device.code" || type == "device.code") {
            EXPECT_EQ(t, type) << j->dump();
            return *j;
        }
    }
}

// Always waits the full time, and a message left unread from earlier also makes it false.
bool TestClient::quiet(int ms) {
    QTest::qWait(ms);
    return inbox_.empty();
}

bool TestClient::waitClosed(int ms) {
    return QTest::qWaitFor([this] { return socket_.state() == QAbstractSocket::UnconnectedState; },
                           ms);
}

// On PostgreSQL the same cases run beside their SQLite twins: in a range of their own.
static std::string harnessAddress(int n) {
    return QString(onPostgres() ? "127.0.1.%1" : "127.0.0.%1").arg(n).toStdString();
}

BrokerHarness::BrokerHarness(int n, const std::function<void(BrokerConfig&)>& tweak)
    : BrokerHarness(harnessAddress(n), {harnessAddress(n)},
                    QString::fromStdString(harnessAddress(n)), tweak) {}

// Listen address, certificate names and the host clients dial are separate here, so that a broker
// on "::" can be reached by several addresses. The names must include each address a client dials,
// or its TLS check fails.
BrokerHarness::BrokerHarness(const std::string& listen, const std::vector<std::string>& names,
                             const QString& at, const std::function<void(BrokerConfig&)>& tweak) {
    host = at;
    const auto cert = pki.serverCertificate(names);
    const std::string base = dir.path().toStdString();
    testkit::TestPki::writeFile(base + "/chain.pem", cert.pem);
    testkit::TestPki::writeFile(base + "/key.pem", cert.keyPem);
    serverPin = cert.pin;
    config.host = listen;
    config.certificate = base + "/chain.pem";
    config.privateKey = base + "/key.pem";
    config.turn = TurnSettings{{"turn:127.0.0.1:3478?transport=udp"}, "turn-secret", 3600};
    config.database = onPostgres() ? ClusterServers::shared().newDatabase() : base + "/broker.db";
    // Runs after the defaults and before the start, so a test can override any of them.
    if (tweak) {
        tweak(config);
    }
    restart();
}

// Starts a new broker on the same config, so records kept in the database outlast it. The old
// broker goes first, as it holds the listening address and the store. If the store does not open,
// broker stays null.
void BrokerHarness::restart() {
    broker.reset();
    std::string error;
    auto store = store::openStore(config.database, config.recordLimits(), error);
    if (!store) {
        ADD_FAILURE() << error;
        return;
    }
    broker = std::make_unique<Broker>(config, clock, std::move(store));
    if (!broker->start(error)) {
        ADD_FAILURE() << "broker did not start: " << error;
    }
}

std::unique_ptr<TestClient> BrokerHarness::client() {
    auto c = std::make_unique<TestClient>(pki.caPem());
    EXPECT_TRUE(c->open(host));
    return c;
}

// Does not expect the link to open, unlike client(): the caller checks connected(), for cases
// where the broker turns an address away.
std::unique_ptr<TestClient> BrokerHarness::clientAt(const QString& at) {
    auto c = std::make_unique<TestClient>(pki.caPem());
    c->open(at);
    return c;
}

std::unique_ptr<QSslSocket> BrokerHarness::tlsSocket(qint64 readBufferSize) {
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(pki.caPem())));
    socket->setSslConfiguration(tls);
    // Bounds what Qt reads ahead; once it is full and the test does not read, TCP flow control
    // holds the broker's sending back.
    socket->setReadBufferSize(readBufferSize);
    socket->connectToHostEncrypted(host, 8443);
    // The broker runs on this thread: wait in the event loop, not in a blocking call.
    EXPECT_TRUE(QTest::qWaitFor([&] { return socket->isEncrypted(); }, 5000))
        << socket->errorString().toStdString();
    return socket;
}

RawWebSocket::RawWebSocket(BrokerHarness& h) : socket_(h.tlsSocket(qint64{16} * 1024)) {
    socket_->write("GET /ws HTTP/1.1\r\nHost: " + h.host.toUtf8() +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n");
    // Peeks, so that frames arriving right behind the response head stay in the socket for
    // opcodes().
    EXPECT_TRUE(QTest::qWaitFor([this] { return socket_->peek(4096).contains("\r\n\r\n"); }, 5000));
    const QByteArray head = socket_->peek(4096);
    EXPECT_TRUE(head.startsWith("HTTP/1.1 101")) << head.toStdString();
    socket_->read(head.indexOf("\r\n\r\n") + 4);
}

void RawWebSocket::send(const protocol::ProtocolMessage& m) {
    const QByteArray payload = QByteArray::fromStdString(m.toJson().dump());
    // 0x81 marks a final text frame. The length takes one byte below 126, else the marker 126 and
    // two bytes: 300 is sent as 0xFE 0x01 0x2C. The 64-bit form is not written, so a payload may
    // have at most 65535 bytes.
    QByteArray frame("\x81", 1);
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char(payload.size() >> 8)).append(char(payload.size() & 0xff));
    }
    // The mask bit set above requires four mask bytes between length and payload.
    frame.append(QByteArray(4, '\0')).append(payload);
    socket_->write(frame);
}

// Lists the opcodes of all complete frames since the handshake, not just the new ones, as
// received_ is kept and walked from its start. It does not wait: the caller must let the event
// loop run first.
std::vector<int> RawWebSocket::opcodes() {
    received_ += socket_->readAll();
    std::vector<int> found;
    qsizetype at = 0;
    // Server frames are unmasked: a two-byte head, then a 16- or 64-bit length if marked.
    while (received_.size() - at >= 2) {
        const auto op = static_cast<unsigned char>(received_[at]) & 0x0f;
        quint64 length = static_cast<unsigned char>(received_[at + 1]) & 0x7f;
        qsizetype head = 2;
        // For 0x81 0x7E 0x01 0x2C the length is 300 and the head 4 bytes, so the next frame starts
        // 304 bytes on.
        if (length >= 126) {
            const int bytes = length == 126 ? 2 : 8;
            if (received_.size() - at < 2 + bytes) {
                break;
            }
            length = 0;
            for (int i = 0; i < bytes; ++i) {
                length = (length << 8) | static_cast<unsigned char>(received_[at + 2 + i]);
            }
            head += bytes;
        }
        // A frame still partly under way is left for a later call.
        if (quint64(received_.size() - at - head) < length) {
            break;
        }
        found.push_back(op);
        at += head + qsizetype(length);
    }
    return found;
}

protocol::DeviceRegister BrokerHarness::registration(const std::string& id,
                                                     const std::string& secret, int version) {
    return protocol::DeviceRegister(version, id, secret, "PC " + id,
                                    protocol::DevicePlatform::windows, "app",
                                    protocol::kDeviceFeatures, "linux");
}

// Consumes both answers, in the order the broker must send them, so the test starts after the
// first code.
std::unique_ptr<TestClient> BrokerHarness::device(const std::string& id, const std::string& secret,
                                                  std::string* code) {
    auto c = client();
    c->send(registration(id, secret));
    c->expect("device.registered");
    const Json j = c->expect("device.code");
    if (code) {
        *code = j.value("code", std::string());
    }
    return c;
}

// The secret follows from installId, so a second console with the same id presents the same one.
std::unique_ptr<TestClient> BrokerHarness::console(const std::string& installId,
                                                   std::optional<std::string> token, Json* ready) {
    auto c = client();
    c->send(protocol::SupportHello(protocol::kProtocolVersion, "windows", std::move(token),
                                   installId, "secret-of-" + installId,
                                   protocol::kSupportFeatures));
    const Json j = c->expect("support.ready");
    if (ready) {
        *ready = j;
    }
    return c;
}

// Each message must be the next one unread at its client, so earlier ones have to be consumed
// first.
BrokerHarness::Opened BrokerHarness::open(TestClient& console, TestClient& device,
                                          const std::string& code, const std::string& requestId) {
    console.send(protocol::SessionConnect(requestId, code));
    Opened o;
    o.started = console.expect("session.started");
    o.incoming = device.expect("session.incoming");
    return o;
}

// The device comes first because the console needs its code to connect.
BrokerHarness::Pair BrokerHarness::pair(const std::string& deviceId, const std::string& consoleId) {
    Pair p;
    p.device = device(deviceId, "s", &p.code);
    p.console = console(consoleId);
    p.id = open(*p.console, *p.device, p.code).id();
    return p;
}

// Puts the pin of an unrelated new key ahead of the broker's own, so the trust works only if the
// whole list is tried.
protocol::BrokerTrust BrokerHarness::appTrust() const {
    return protocol::BrokerTrust{host, testkit::TestPki::newKey().pin + "," + serverPin,
                                 QSslCertificate::fromData(QByteArray::fromStdString(pki.caPem()))};
}

}  // namespace lumora::broker::test
