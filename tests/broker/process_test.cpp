// The lumora-broker program with a PKI from scripts/dev-pki: it starts from its config
// file, serves devices and consoles, and on SIGTERM ends every session and exits 0.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <regex>

#include "tests/broker/broker_harness.h"

namespace lumora::broker::test {
namespace {

std::string readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void writeFile(const QString& path, const std::string& text) {
    ASSERT_TRUE(testkit::TestPki::writeFile(path.toStdString(), text));
}

bool finished(QProcess& p, int ms = 10000) {
    return QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, ms);
}

TEST(BrokerProcess, DevPkiBrokerServesAndStopsCleanlyOnSigterm) {
    QTemporaryDir dir;
    QProcess pki;
    pki.start(LUMORA_DEV_PKI, {"127.0.0.87", dir.path() + "/pki"});
    ASSERT_TRUE(finished(pki));
    ASSERT_EQ(pki.exitCode(), 0) << pki.readAllStandardError().toStdString();
    const std::string printed = pki.readAllStandardOutput().toStdString();
    const std::string keyPin = testkit::TestPki::pinOfPem(readFile(dir.path() + "/pki/key.pem"));
    const std::string sparePin =
        testkit::TestPki::pinOfPem(readFile(dir.path() + "/pki/spare.key"));
    ASSERT_FALSE(keyPin.empty());
    EXPECT_NE(keyPin, sparePin);
    EXPECT_NE(printed.find("brokerPins: " + keyPin + "," + sparePin), std::string::npos) << printed;
    EXPECT_EQ(testkit::TestPki::pinOfPem(readFile(dir.path() + "/pki/chain.pem")), keyPin);

    writeFile(dir.path() + "/broker.json",
              R"({"host": "127.0.0.87", "certificate": "pki/chain.pem", "privateKey": "pki/key.pem",
                  "codeSeconds": 120})");
    QProcess broker;
    broker.setProcessChannelMode(QProcess::SeparateChannels);
    broker.start(LUMORA_BROKER_EXE, {"--config", dir.path() + "/broker.json"});
    QByteArray log;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            log += broker.readAllStandardError();
            return log.contains("[broker] listening on wss://127.0.0.87:8443/ws");
        },
        10000))
        << log.toStdString();

    // The dev CA's certificate passes full validation for the IP address.
    const std::string ca = readFile(dir.path() + "/pki/ca.pem");
    auto connectAs = [&](const Json& hello) {
        auto c = std::make_unique<TestClient>(ca);
        EXPECT_TRUE(c->open("127.0.0.87"));
        c->send(hello);
        return c;
    };
    auto device = connectAs(BrokerHarness::registration("dev-1", "s").toJson());
    device->expect("device.registered");
    const std::string code = device->expect("device.code").value("code", "");
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}")));
    auto console =
        connectAs(protocol::SupportHello(2, "windows", std::nullopt, "sup-1", "s", {}).toJson());
    console->expect("support.ready");
    console->send(protocol::SessionConnect("r1", code));
    const std::string id = console->expect("session.started").value("sessionId", "");
    device->expect("session.incoming");

    ::kill(static_cast<pid_t>(broker.processId()), SIGTERM);
    for (TestClient* end : {console.get(), device.get()}) {
        const Json ended = end->expect("session.ended");
        EXPECT_EQ(ended.value("sessionId", ""), id);
        EXPECT_EQ(ended.value("by", ""), "shutdown");
        EXPECT_TRUE(end->waitClosed());
    }
    ASSERT_TRUE(finished(broker));
    EXPECT_EQ(broker.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(broker.exitCode(), 0);

    // Ctrl+C stops it the same way.
    broker.start(LUMORA_BROKER_EXE, {"--config", dir.path() + "/broker.json"});
    log.clear();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            log += broker.readAllStandardError();
            return log.contains("listening");
        },
        10000));
    ::kill(static_cast<pid_t>(broker.processId()), SIGINT);
    ASSERT_TRUE(finished(broker));
    EXPECT_EQ(broker.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(broker.exitCode(), 0);
}

TEST(BrokerProcess, ABadConfigStopsStartUpNamingTheKey) {
    QTemporaryDir dir;
    writeFile(dir.path() + "/broker.json",
              R"({"host": "127.0.0.88", "certificate": "c.pem", "privateKey": "k.pem",
                  "maxSessions": "ten"})");
    QProcess broker;
    broker.start(LUMORA_BROKER_EXE, {"--config", dir.path() + "/broker.json"});
    ASSERT_TRUE(finished(broker));
    EXPECT_NE(broker.exitCode(), 0);
    EXPECT_TRUE(broker.readAllStandardError().contains("\"maxSessions\""));

    writeFile(dir.path() + "/broker.json",
              R"({"host": "127.0.0.88", "certificate": "c.pem", "privateKey": "k.pem"})");
    broker.start(LUMORA_BROKER_EXE, {"--config", dir.path() + "/broker.json"});
    ASSERT_TRUE(finished(broker));
    EXPECT_NE(broker.exitCode(), 0);
    EXPECT_TRUE(broker.readAllStandardError().contains("c.pem"));
}

}  // namespace
}  // namespace lumora::broker::test
