// labels: protocol broker
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "app/main/deployment_settings.h"
#include "app/protocol/broker_connection.h"
#include "app/protocol/messages.h"
#include "core/fake_clock.h"
#include "core/random.h"
#include "tests/testkit/task_wait.h"
#include "tests/testkit/test_pki.h"

using namespace lumora;
using protocol::BrokerConnection;
using testkit::waitFor;

namespace {

// The executable sits in the same build tree as this test.
QString brokerExecutable() {
    // Resolved from the test binary's own directory, so the working directory of the test run does
    // not matter.
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("../../broker/lumora-broker"));
}

}  // namespace

// Starts the real broker as a child process, connects a link configured through a deployment file,
// and expects two messages in order: the registration, then the code.
TEST(BrokerLinkRegistration, DeviceLinkRegistersWithTheReferenceBrokerAndGetsACode) {
    const QString executable = brokerExecutable();
    if (!QFileInfo(executable).isExecutable()) {
        GTEST_SKIP() << "lumora-broker is not built: " << executable.toStdString();
    }
    const std::string host = "127.0.0.29";
    const testkit::TestPki pki;
    const auto cert = pki.serverCertificate(host);
    QTemporaryDir dir;
    const auto file = [&](const char* name) { return dir.filePath(name).toStdString(); };
    ASSERT_TRUE(testkit::TestPki::writeFile(file("chain.pem"), cert.pem));
    ASSERT_TRUE(testkit::TestPki::writeFile(file("key.pem"), cert.keyPem));
    // The certificate and key are given as bare file names, and both files lie in the same
    // temporary directory as this configuration.
    ASSERT_TRUE(testkit::TestPki::writeFile(
        file("broker.json"),
        R"({"host": ")" + host + R"(", "certificate": "chain.pem", "privateKey": "key.pem"})"));

    QProcess broker;
    // With stderr merged in, the broker's error messages also show up in the text printed when the
    // wait below fails.
    broker.setProcessChannelMode(QProcess::MergedChannels);
    broker.start(executable, {"--config", dir.filePath("broker.json")});
    QByteArray output;
    ASSERT_TRUE(waitFor(
        [&] {
            // Appended rather than replaced, since the line waited for may arrive split over two
            // reads.
            output += broker.readAll();
            return output.contains("listening on wss://127.0.0.29:8443/ws");
        },
        10000))
        << output.toStdString();

    // This clock is never advanced, so timers set on it do not come due; the waits below run on
    // real time.
    core::FakeClock clock;
    const std::string deviceId = core::uuidV4();
    int hellos = 0;
    std::vector<BrokerConnection::Message> received;
    BrokerConnection::Options o;
    o.label = "device";
    // The callbacks hold references to locals declared before the link, which therefore outlive
    // it.
    o.hello = [&] {
        ++hellos;
        return std::make_shared<protocol::DeviceRegister>(
            protocol::kProtocolVersion, deviceId, core::uuidV4(), "Test PC",
            protocol::DevicePlatform::windows, "app", protocol::kDeviceFeatures);
    };
    o.onMessage = [&](BrokerConnection::Message m) -> QCoro::Task<void> {
        received.push_back(std::move(m));
        co_return;
    };
    // The link trusts the broker the way a self-hosted deployment says: its host, its two
    // pins and its own CA, all from the deployment file.
    ASSERT_TRUE(testkit::TestPki::writeFile(file("ca.pem"), pki.caPem()));
    // The list holds a fresh key's pin and then the server's, because one distinct pin alone would
    // be refused.
    ASSERT_TRUE(testkit::TestPki::writeFile(file("lumora.json"),
                                            R"({"brokerHost": ")" + host + R"(", "brokerPins": ")" +
                                                testkit::TestPki::newKey().pin + "," + cert.pin +
                                                R"(", "extraCaFile": "ca.pem"})"));
    const auto deployment =
        app::DeploymentSettings::load({"lumora", "--config", dir.filePath("lumora.json")}, {});
    o.endpoint = deployment.brokerEndpoint();
    o.trust = deployment.brokerTrust();
    BrokerConnection link(clock, std::move(o));
    link.start();

    // Two messages must be there before indexes 0 and 1 are read.
    ASSERT_TRUE(waitFor([&] { return received.size() >= 2; }, 10000)) << output.toStdString();
    EXPECT_TRUE(link.connected());
    // A reconnect would ask for another hello, so one means that both answers came over the first
    // connection.
    EXPECT_EQ(hellos, 1);
    const auto* registered = received[0]->as<protocol::DeviceRegistered>();
    ASSERT_NE(registered, nullptr) << received[0]->toJson().dump();
    EXPECT_EQ(registered->deviceId, deviceId);
    const auto* code = received[1]->as<protocol::DeviceCode>();
    ASSERT_NE(code, nullptr) << received[1]->toJson().dump();
    // The code is text, so a leading zero counts: "042917" would pass both checks.
    EXPECT_EQ(code->code.size(), 6u);
    EXPECT_TRUE(std::all_of(code->code.begin(), code->code.end(), ::isdigit)) << code->code;

    // The link closes first, then the broker is asked to end. A normal exit with code 0 shows that
    // it shut down in an orderly way rather than being killed by the signal.
    link.stop();
    broker.terminate();
    ASSERT_TRUE(broker.waitForFinished(10000));
    EXPECT_EQ(broker.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(broker.exitCode(), 0);
}
