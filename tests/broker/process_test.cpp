// The lumora-broker program with a PKI from scripts/dev-pki: it starts from its config
// file, serves devices and consoles, and on SIGTERM ends every session and exits 0.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

#include <csignal>
#include <regex>

#include "broker/store/sqlite_broker_store.h"
#include "tests/broker/broker_harness.h"
#include "tests/testkit/process_signal.h"

namespace lumora::broker::test {
namespace {

// A file that cannot be opened reads as an empty string, just like an empty one. No failure is
// recorded here, so it shows only in what the caller checks afterwards.
std::string readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// The ASSERT returns from this helper alone: a failed write marks the test as failed, but the test
// itself runs on. ASSERT macros also need a void function, which is why the helpers that return a
// value use EXPECT.
void writeFile(const QString& path, const std::string& text) {
    ASSERT_TRUE(testkit::TestPki::writeFile(path.toStdString(), text));
}

// Waits by running the Qt event loop rather than blocking, so the process state and the test's own
// sockets keep moving. True means only that nothing is running now; how the program ended is for
// the caller to check.
bool finished(QProcess& p, int ms = 10000) {
    return QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, ms);
}

// Starts the program on a config and waits until it listens; false (and its log) if not.
::testing::AssertionResult started(QProcess& broker, const QString& config,
                                   const QString& program = LUMORA_BROKER_EXE,
                                   const QStringList& arguments = {"--config"}) {
    // The log is read from standard error alone. Standard output stays unread here, because the
    // operator program answers commands on it.
    broker.setProcessChannelMode(QProcess::SeparateChannels);
    // The config path goes last: the default gives "--config <path>", while an empty list gives
    // the path alone, as the operator program takes it.
    broker.start(program, arguments + QStringList{config});
    QByteArray log;
    if (QTest::qWaitFor(
            [&] {
                // Each read returns only the bytes that are new since the last one, so they are
                // gathered; the awaited line may arrive in pieces.
                log += broker.readAllStandardError();
                return log.contains("[broker] listening on wss://") ||
                       broker.state() == QProcess::NotRunning;
            },
            10000) &&
        log.contains("listening")) {
        return ::testing::AssertionSuccess();
    }
    // Also reached when the program exits early: the wait ends at once on NotRunning, and the
    // missing "listening" in the log then tells the two endings apart.
    return ::testing::AssertionFailure() << log.toStdString();
}

// A development PKI for host in dir/pki and a config that uses it; gives the CA.
std::string devPki(const QTemporaryDir& dir, const std::string& host) {
    QProcess pki;
    pki.start(LUMORA_DEV_PKI, {QString::fromStdString(host), dir.path() + "/pki"});
    EXPECT_TRUE(finished(pki));
    EXPECT_EQ(pki.exitCode(), 0) << pki.readAllStandardError().toStdString();
    return readFile(dir.path() + "/pki/ca.pem");
}

// Runs one config twice: first with an open session that SIGTERM must end on both sides, then idle
// and stopped by SIGINT. The steps build on each other, since the config needs the PKI and the
// clients need its CA.
TEST(BrokerProcess, DevPkiBrokerServesAndStopsCleanlyOnSigterm) {
    QTemporaryDir dir;
    QProcess pki;
    // Each test in this file has a loopback address of its own, and the certificate is made for
    // that address, so the config and the clients must name the same one.
    pki.start(LUMORA_DEV_PKI, {"127.0.0.87", dir.path() + "/pki"});
    ASSERT_TRUE(finished(pki));
    ASSERT_EQ(pki.exitCode(), 0) << pki.readAllStandardError().toStdString();
    const std::string printed = pki.readAllStandardOutput().toStdString();
    const std::string keyPin = testkit::TestPki::pinOfPem(readFile(dir.path() + "/pki/key.pem"));
    const std::string sparePin =
        testkit::TestPki::pinOfPem(readFile(dir.path() + "/pki/spare.key"));
    ASSERT_FALSE(keyPin.empty());
    EXPECT_NE(keyPin, sparePin);
    // The script prints both pins on one line, the key in use first and the spare second, joined
    // by a comma without a space.
    EXPECT_NE(printed.find("brokerPins: " + keyPin + "," + sparePin), std::string::npos) << printed;
    // The pin depends on the key pair and not on the file it is read from: the certificate chain
    // and the private key must give the same one.
    EXPECT_EQ(testkit::TestPki::pinOfPem(readFile(dir.path() + "/pki/chain.pem")), keyPin);

    // The relative paths must resolve against the directory of the config file, because the broker
    // is started without a working directory of its own. No database is named either, yet
    // broker.db is looked for in that same directory further down.
    writeFile(dir.path() + "/broker.json",
              R"({"host": "127.0.0.87", "certificate": "pki/chain.pem", "privateKey": "pki/key.pem",
                  "codeSeconds": 120})");
    QProcess broker;
    // The child inherits this mask when it starts. Under 022 a file created as 0666 ends up 0644,
    // so the mode check below passes only if the broker narrows the access itself.
    const mode_t umask = ::umask(022);  // as started by hand, outside its unit
    ASSERT_TRUE(started(broker, dir.path() + "/broker.json"));
    ::umask(umask);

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
    // Salted proofs, names, bans and ratings: for the broker's user alone.
    for (const char* name : {"broker.db", "broker.db-wal", "broker.db-shm"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir.path() + "/" + name).toLocal8Bit().constData(), &st), 0) << name;
        // The mask keeps the group and other bits: 0600 gives 0, while 0644 would give 044.
        EXPECT_EQ(st.st_mode & 077, 0u) << name << " " << std::oct << st.st_mode;
    }

    // The session is still open here, so both ends must first hear why it ended and only then lose
    // their link.
    ASSERT_TRUE(testkit::signalProcess(broker, SIGTERM));
    for (TestClient* end : {console.get(), device.get()}) {
        const Json ended = end->expect("session.ended");
        EXPECT_EQ(ended.value("sessionId", ""), id);
        EXPECT_EQ(ended.value("by", ""), "shutdown");
        EXPECT_TRUE(end->waitClosed());
    }
    ASSERT_TRUE(finished(broker));
    // A process that the signal itself had killed would report CrashExit, so this shows that the
    // broker caught the signal and left on its own.
    EXPECT_EQ(broker.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(broker.exitCode(), 0);

    // Ctrl+C stops it the same way.
    ASSERT_TRUE(started(broker, dir.path() + "/broker.json"));
    ASSERT_TRUE(testkit::signalProcess(broker, SIGINT));
    ASSERT_TRUE(finished(broker));
    EXPECT_EQ(broker.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(broker.exitCode(), 0);
}

// Four starts that must each fail, with one QProcess used again after every end. The file c.pem is
// never created, so the later cases also show which problem is reported first.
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

    // A database it cannot read stops it: starting empty would give every known id away.
    const std::string garbage(8192, 'x');
    writeFile(dir.path() + "/broker.db", garbage);
    // The certificate is still missing, so this message appears only if the database is tried
    // before the certificate ends the start.
    broker.start(LUMORA_BROKER_EXE, {"--config", dir.path() + "/broker.json"});
    ASSERT_TRUE(finished(broker));
    EXPECT_EQ(broker.exitCode(), 1);
    const QByteArray error = broker.readAllStandardError();
    EXPECT_TRUE(error.contains("cannot use the database " + dir.path().toUtf8() + "/broker.db") &&
                error.contains("not a database"))
        << error.toStdString();
    // The unreadable file must be left byte for byte as it was, neither replaced nor emptied.
    EXPECT_EQ(readFile(dir.path() + "/broker.db"), garbage);

    // So does a PostgreSQL server it cannot reach.
    writeFile(dir.path() + "/broker.json",
              R"({"host": "127.0.0.88", "certificate": "c.pem", "privateKey": "k.pem",
                  "database": "postgresql://lumora@127.0.0.1:1/lumora"})");
    broker.start(LUMORA_BROKER_EXE, {"--config", dir.path() + "/broker.json"});
    ASSERT_TRUE(finished(broker));
    EXPECT_EQ(broker.exitCode(), 1);
    EXPECT_TRUE(broker.readAllStandardError().contains(
        "cannot start: cannot use the database postgresql://lumora@127.0.0.1:1/lumora: "));
}

// SIGKILL cannot be caught, so nothing can be written on the way out. What the second run knows
// must have been stored by the time the first one confirmed it.
TEST(BrokerProcess, AKilledBrokerKeepsWhatItConfirmed) {
    QTemporaryDir dir;
    const std::string ca = devPki(dir, "127.0.0.89");
    writeFile(dir.path() + "/broker.json",
              R"({"host": "127.0.0.89", "certificate": "pki/chain.pem", "privateKey": "pki/key.pem",
                  "database": "lumora-broker.db"})");
    // The same broker with operator controls, so bans can be made before the kill.
    QProcess broker;
    ASSERT_TRUE(started(broker, dir.path() + "/broker.json", LUMORA_BROKER_OPERATOR, {}));
    // Sends one command line and waits for its "done". Without that wait the kill could come
    // before the ban was carried out.
    auto operate = [&](const char* command) {
        broker.write(command);
        QByteArray answer;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                answer += broker.readAllStandardOutput();
                return answer.contains("done\n");
            },
            5000))
            << command;
    };
    auto connectAs = [&](const protocol::ProtocolMessage& hello) {
        auto c = std::make_unique<TestClient>(ca);
        EXPECT_TRUE(c->open("127.0.0.89"));
        c->send(hello);
        return c;
    };
    // Used again after the restart: the same install id with the same secret must be let in, while
    // "another" is refused.
    const protocol::SupportHello owner(2, "windows", std::nullopt, "sup-1", "console-secret", {});
    auto device = connectAs(BrokerHarness::registration("dev-1", "device-secret"));
    device->expect("device.registered");
    const std::string code = device->expect("device.code").value("code", "");
    auto console = connectAs(owner);
    console->expect("support.ready");
    console->send(protocol::SessionConnect("r1", code));
    const std::string id = console->expect("session.started").value("sessionId", "");
    device->expect("session.incoming");
    device->send(protocol::SessionRating(id, 4));
    // This answer is the confirmation under test, so it has to arrive before the kill.
    device->expect("session.rating_saved");
    auto banned = connectAs(BrokerHarness::registration("dev-banned", "s"));
    banned->expect("device.registered");
    operate("ban-device dev-banned\n");
    // None of the clients here connects from this address; otherwise they would be turned away
    // after the restart.
    operate("ban-address 127.0.0.200\n");

    ASSERT_TRUE(testkit::signalProcess(broker, SIGKILL));
    ASSERT_TRUE(finished(broker));
    ASSERT_TRUE(started(broker, dir.path() + "/broker.json"));
    auto stillBanned = connectAs(BrokerHarness::registration("dev-banned", "s"));
    stillBanned->expect("device.registered");
    stillBanned->expect("device.blocked");
    auto squatter = connectAs(BrokerHarness::registration("dev-1", "another-secret"));
    EXPECT_EQ(squatter->expect("error").value("code", ""), "unauthorized");
    auto borrower =
        connectAs(protocol::SupportHello(2, "windows", std::nullopt, "sup-1", "another", {}));
    EXPECT_EQ(borrower->expect("error").value("code", ""), "unauthorized");
    auto back = connectAs(BrokerHarness::registration("dev-1", "device-secret"));
    back->expect("device.registered");
    back->send(protocol::SessionRating(id, 5));
    // The device's 4 stars were confirmed before the kill, so its second rating is refused. New
    // codes may arrive in between and are skipped.
    EXPECT_EQ(back->expectPastCodes("error").value("code", ""), "already_rated");
    auto consoleBack = connectAs(owner);
    consoleBack->expect("support.ready");
    consoleBack->send(protocol::SessionRating(id, 5));
    // The two sides rate separately: the console had not rated before the kill, so its 5 is still
    // accepted.
    consoleBack->expect("session.rating_saved");
    broker.terminate();
    // The broker must be gone before the test opens its database file directly.
    ASSERT_TRUE(finished(broker));
    // The address ban is in the store the restarted program read.
    std::string error;
    auto store =
        store::SqliteBrokerStore::open((dir.path() + "/lumora-broker.db").toStdString(), {}, error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->bannedAddresses(), std::set<std::string>{"127.0.0.200"});
    // The device's 4 comes first and the console's 5 second; the refused 5 from the device has
    // changed nothing.
    EXPECT_EQ(store->session(id)->ratings, (SessionRatings{4, 5}));
}

}  // namespace
}  // namespace lumora::broker::test
