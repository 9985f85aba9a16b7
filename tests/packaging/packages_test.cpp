// The lumora and lumora-broker packages as apt, Debian's checkers and a user meet them:
// unpacked into a temporary root, their files are where desktops and systemd look, the
// checkers accept them, and the unpacked programs run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include "broker/broker_config.h"
#include "tests/broker/broker_harness.h"
#include "tests/testkit/process_signal.h"

namespace lumora::broker::test {
namespace {

struct ToolRun {
    int code = -1;
    QString output;  // standard output and error together
};

ToolRun run(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return {-1, program + " did not finish"};
    }
    const int code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return {code, QString::fromUtf8(p.readAll())};
}

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// One key's value in an INI-style file (desktop entry, systemd unit); the last one wins.
QString iniValue(const QString& text, const QString& key) {
    QString value;
    for (const QString& line : text.split('\n')) {
        if (line.startsWith(key + '=')) {
            value = line.mid(key.size() + 1).trimmed();
        }
    }
    return value;
}

// Both packages unpacked once, each into a root of its own.
class Packages : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        for (const auto& [deb, root] :
             {std::pair{LUMORA_DEB, "lumora"}, std::pair{LUMORA_BROKER_DEB, "broker"}}) {
            const ToolRun r = run("dpkg-deb", {"-x", deb, dir_->filePath(root)});
            ASSERT_EQ(r.code, 0) << deb << ": " << r.output.toStdString();
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static QString lumora(const QString& path) { return dir_->filePath("lumora/" + path); }
    static QString broker(const QString& path) { return dir_->filePath("broker/" + path); }
    static QString field(const char* deb, const char* name) {
        return run("dpkg-deb", {"-f", deb, name}).output.trimmed();
    }

    static QTemporaryDir* dir_;
};

QTemporaryDir* Packages::dir_ = nullptr;

TEST_F(Packages, FileListsHoldWhatEachPackageShips) {
    QStringList program{"usr/share/applications/lumora.desktop",
                        "usr/share/metainfo/example.lumora.Lumora.metainfo.xml",
                        "usr/share/icons/hicolor/scalable/apps/lumora.svg",
                        "usr/share/doc/lumora/copyright", "usr/share/doc/lumora/changelog.gz"};
    for (const char* size : {"16", "24", "32", "48", "64", "128", "256", "512"}) {
        program << QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/lumora.png").arg(size);
    }
    if (LUMORA_HAS_PROGRAM) {
        program << "usr/bin/Lumora"
                << "usr/share/man/man1/Lumora.1.gz";
    }
    for (const QString& path : program) {
        EXPECT_TRUE(QFileInfo(lumora(path)).isFile()) << "lumora lacks " << path.toStdString();
    }
    const QStringList server{"usr/bin/lumora-broker",
                             "usr/bin/lumora-release",
                             "usr/share/man/man1/lumora-broker.1.gz",
                             "usr/share/man/man1/lumora-release.1.gz",
                             "lib/systemd/system/lumora-broker.service",
                             "usr/lib/sysusers.d/lumora-broker.conf",
                             "etc/lumora-broker/broker.json",
                             "usr/share/doc/lumora-broker/self-hosting.md",
                             "usr/share/doc/lumora-broker/copyright",
                             "usr/share/doc/lumora-broker/changelog.gz"};
    for (const QString& path : server) {
        EXPECT_TRUE(QFileInfo(broker(path)).isFile())
            << "lumora-broker lacks " << path.toStdString();
    }
    for (const QString& executable : {lumora("usr/bin/Lumora"), broker("usr/bin/lumora-broker"),
                                      broker("usr/bin/lumora-release")}) {
        EXPECT_TRUE(!QFileInfo::exists(executable) || QFileInfo(executable).isExecutable())
            << executable.toStdString();
    }

    // The config survives upgrades as the operator edited it.
    const QTemporaryDir controlDir;
    ASSERT_EQ(run("dpkg-deb", {"-e", LUMORA_BROKER_DEB, controlDir.path()}).code, 0);
    EXPECT_EQ(readText(controlDir.filePath("conffiles")).trimmed(),
              "/etc/lumora-broker/broker.json");
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        EXPECT_TRUE(QFileInfo(controlDir.filePath(script)).isExecutable()) << script;
    }
}

TEST_F(Packages, LintianFindsNoErrors) {
    const ToolRun lintian = run("lintian", {"--fail-on", "error", LUMORA_DEB, LUMORA_BROKER_DEB});
    EXPECT_EQ(lintian.code, 0) << lintian.output.toStdString();
}

// Every package the two depend on is a real Debian package: each is installed here, since
// scripts/bootstrap installs the same set. The plug-ins and data no library link names
// must be among them for `apt install ./lumora_*.deb` to give a working program.
TEST_F(Packages, DependenciesAreRealPackagesAndNameWhatNoLinkShows) {
    QStringList program{"gstreamer1.0-plugins-base",
                        "gstreamer1.0-plugins-good",
                        "gstreamer1.0-plugins-bad",
                        "gstreamer1.0-plugins-ugly",
                        "gstreamer1.0-nice",
                        "gstreamer1.0-libav",
                        "gnome-keyring",
                        "fonts-inter",
                        "qt6-translations-l10n",
                        "libqt6svg6",
                        "gstreamer1.0-pipewire",
                        "qt6-wayland"};
    if (LUMORA_HAS_PROGRAM) {
        // Found by the library scan, once the program is in the package.
        program << "libqt6widgets6"
                << "libgstreamer1.0-0";
    }
    const struct {
        const char* deb;
        QStringList needed;
    } cases[] = {
        {LUMORA_DEB, program},
        {LUMORA_BROKER_DEB, {"libqt6sql6-sqlite", "libssl3", "systemd"}},
    };
    for (const auto& c : cases) {
        const QString depends = field(c.deb, "Depends");
        QStringList names;
        for (const QString& alternatives : depends.split(',', Qt::SkipEmptyParts)) {
            for (const QString& one : alternatives.split('|')) {
                names << one.trimmed().section(' ', 0, 0).section(':', 0, 0);
            }
        }
        for (const QString& needed : c.needed) {
            EXPECT_TRUE(names.contains(needed))
                << c.deb << " does not depend on " << needed.toStdString() << ": "
                << depends.toStdString();
        }
        for (const QString& name : names) {
            // Virtual packages (an ABI name) have no status of their own.
            if (name.endsWith("-abi")) {
                continue;
            }
            const ToolRun r = run("dpkg-query", {"-W", "-f=${Status}", name});
            EXPECT_TRUE(r.output.contains("install ok installed"))
                << c.deb << " depends on " << name.toStdString() << ", unknown here";
        }
    }
}

TEST_F(Packages, DesktopEntryAndMetainfoPassTheirValidatorsAndMeetTheProgram) {
    const QString entry = lumora("usr/share/applications/lumora.desktop");
    const ToolRun desktop = run("desktop-file-validate", {entry});
    EXPECT_EQ(desktop.code, 0) << desktop.output.toStdString();
    EXPECT_TRUE(desktop.output.isEmpty()) << desktop.output.toStdString();
    const ToolRun metainfo = run(
        "appstreamcli",
        {"validate", "--no-net", lumora("usr/share/metainfo/example.lumora.Lumora.metainfo.xml")});
    EXPECT_EQ(metainfo.code, 0) << metainfo.output.toStdString();

    const QString text = readText(entry);
    EXPECT_FALSE(iniValue(text, "Comment[ru]").isEmpty());
    EXPECT_FALSE(iniValue(text, "Comment").isEmpty());
    // The icon is found in the hicolor theme by its name.
    EXPECT_TRUE(QFileInfo(lumora("usr/share/icons/hicolor/scalable/apps/" + iniValue(text, "Icon") +
                                 ".svg"))
                    .isFile());
    // Qt names the window's class after the program, which the desktop matches to this
    // entry; Exec starts the program the package installs.
    EXPECT_EQ(iniValue(text, "StartupWMClass"), "Lumora");
    EXPECT_EQ(iniValue(text, "Exec").section(' ', 0, 0), "Lumora");
}

// The unit in a root that holds the host's own units beside the unpacked package, so
// systemd's checker resolves the unit's targets and finds its program.
TEST_F(Packages, UnitPassesSystemdAnalyzeVerify) {
    const QTemporaryDir root;
    ASSERT_TRUE(QDir().mkpath(root.filePath("lib/systemd")));
    ASSERT_TRUE(QDir().mkpath(root.filePath("usr/bin")));
    ASSERT_EQ(run("cp", {"-a", "/lib/systemd/system", root.filePath("lib/systemd/")}).code, 0);
    ASSERT_TRUE(
        QFile::copy(broker("usr/bin/lumora-broker"), root.filePath("usr/bin/lumora-broker")));
    QFile::remove(root.filePath("lib/systemd/system/lumora-broker.service"));
    ASSERT_TRUE(QFile::copy(broker("lib/systemd/system/lumora-broker.service"),
                            root.filePath("lib/systemd/system/lumora-broker.service")));
    const ToolRun verify =
        // --man=no: the checker looks manual pages up on this machine, not in the root.
        run("systemd-analyze",
            {"verify", "--man=no", "--root=" + root.path(), "lumora-broker.service"});
    EXPECT_EQ(verify.code, 0) << verify.output.toStdString();
    // It warns of unknown keys and unparsable values without failing.
    EXPECT_TRUE(verify.output.isEmpty()) << verify.output.toStdString();
}

// Under ProtectSystem=strict only the state directory is writable: the config the package
// ships must keep its database and downloads there, and the unit must start on it.
TEST_F(Packages, ShippedConfigKeepsItsStateWhereTheUnitMayWrite) {
    const QString unit = readText(broker("lib/systemd/system/lumora-broker.service"));
    EXPECT_EQ(iniValue(unit, "ProtectSystem"), "strict");
    const QString exec = iniValue(unit, "ExecStart");
    EXPECT_EQ(exec, "/usr/bin/lumora-broker --config /etc/lumora-broker/broker.json");
    const QStringList writable = iniValue(unit, "StateDirectory").split(' ', Qt::SkipEmptyParts);
    ASSERT_FALSE(writable.isEmpty());

    std::string error;
    const auto config =
        BrokerConfig::load(broker("etc/lumora-broker/broker.json").toStdString(), error);
    ASSERT_TRUE(config) << error;
    auto isWritable = [&](const std::string& path) {
        for (const QString& d : writable) {
            if (QString::fromStdString(path).startsWith("/var/lib/" + d + "/")) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(isWritable(config->database)) << config->database;
    ASSERT_TRUE(config->downloadDir);
    // systemd makes the download folder too, or there is nothing to serve from.
    const QString downloads = QString::fromStdString(*config->downloadDir);
    EXPECT_TRUE(downloads.startsWith("/var/lib/") && writable.contains(downloads.mid(9)))
        << *config->downloadDir;
    EXPECT_FALSE(config->turn) << "a TURN secret is the operator's, never shipped";
}

// lumora-broker from the package on a dev-pki certificate for host, one loopback address
// per test case (127.0.0.150 and up) so the cases run side by side.
class InstalledBroker {
public:
    InstalledBroker(const QString& program, const QString& address) : host(address) {
        EXPECT_EQ(run(LUMORA_DEV_PKI, {host, dir.filePath("pki")}).code, 0);
        caPem = readText(dir.filePath("pki/ca.pem")).toStdString();
        testkit::TestPki::writeFile(dir.filePath("broker.json").toStdString(),
                                    R"({"host": ")" + host.toStdString() +
                                        R"(", "certificate": "pki/chain.pem",
                "privateKey": "pki/key.pem", "database": "state/broker.db"})");
        QDir(dir.path()).mkpath("state");
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {"--config", dir.filePath("broker.json")});
    }
    ~InstalledBroker() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool listening() {
        return QTest::qWaitFor(
                   [&] {
                       log += process.readAll();
                       return log.contains("listening on wss://") ||
                              process.state() == QProcess::NotRunning;
                   },
                   10000) &&
               log.contains("listening on wss://");
    }

    // Devices in the broker's database, read beside the running broker.
    int devicesKept() const {
        int count = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "observer");
            db.setDatabaseName(dir.filePath("state/broker.db"));
            db.setConnectOptions("QSQLITE_OPEN_READONLY");
            if (db.open()) {
                QSqlQuery q("SELECT count(*) FROM devices", db);
                if (q.next()) {
                    count = q.value(0).toInt();
                }
            }
        }
        QSqlDatabase::removeDatabase("observer");
        return count;
    }

    const QString host;
    QTemporaryDir dir;
    std::string caPem;
    QProcess process;
    QByteArray log;
};

TEST_F(Packages, UnpackedBrokerAnswersARegistrationAndStopsOnSigterm) {
    InstalledBroker server(broker("usr/bin/lumora-broker"), "127.0.0.150");
    ASSERT_TRUE(server.listening()) << server.log.toStdString();

    TestClient device(server.caPem);
    ASSERT_TRUE(device.open(server.host));
    device.send(BrokerHarness::registration("packaged-device", "secret"));
    device.expect("device.registered");
    EXPECT_TRUE(QRegularExpression("^[0-9]{6}$")
                    .match(QString::fromStdString(device.expect("device.code").value("code", "")))
                    .hasMatch());

    ASSERT_TRUE(testkit::signalProcess(server.process, SIGTERM));
    ASSERT_TRUE(server.process.waitForFinished(10000));
    EXPECT_EQ(server.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process.exitCode(), 0);
}

// The Lumora program from the package in a home of its own on the given Qt platform.
class InstalledLumora {
public:
    InstalledLumora(const QString& program, const QString& config, const QString& platform) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.remove("XDG_CONFIG_HOME");
        env.remove("XDG_DATA_HOME");
        env.insert("QT_QPA_PLATFORM", platform);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {"--config", config});
    }
    ~InstalledLumora() {
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    const QTemporaryDir home;
    QProcess process;
};

#define SKIP_WITHOUT_PROGRAM()                                                              \
    if (!LUMORA_HAS_PROGRAM) {                                                              \
        GTEST_SKIP() << "the lumora package has no program yet: the Lumora target (host/) " \
                        "is not part of this build";                                        \
    }

TEST_F(Packages, UnpackedLumoraStartsOffscreenAndRegistersWithTheBroker) {
    SKIP_WITHOUT_PROGRAM();
    InstalledBroker server(broker("usr/bin/lumora-broker"), "127.0.0.151");
    ASSERT_TRUE(server.listening()) << server.log.toStdString();
    const std::string keyPin =
        testkit::TestPki::pinOfPem(readText(server.dir.filePath("pki/key.pem")).toStdString());
    const std::string sparePin =
        testkit::TestPki::pinOfPem(readText(server.dir.filePath("pki/spare.key")).toStdString());
    testkit::TestPki::writeFile(server.dir.filePath("lumora.json").toStdString(),
                                R"({"brokerHost": ")" + server.host.toStdString() +
                                    R"(", "brokerPins": ")" + keyPin + "," + sparePin +
                                    R"(", "extraCaFile": "pki/ca.pem"})");

    InstalledLumora program(lumora("usr/bin/Lumora"), server.dir.filePath("lumora.json"),
                            "offscreen");
    // The broker keeps every device that registered; it logs only refusals.
    const bool registered = QTest::qWaitFor(
        [&] { return server.devicesKept() > 0 || program.process.state() == QProcess::NotRunning; },
        30000);
    server.log += server.process.readAll();
    EXPECT_TRUE(registered && server.devicesKept() == 1)
        << "broker: " << server.log.toStdString()
        << "\nLumora: " << program.process.readAll().toStdString();
    // By now the window is up too, and the program keeps running with it.
    QTest::qWait(500);
    EXPECT_EQ(program.process.state(), QProcess::Running)
        << program.process.readAll().toStdString();
}

// The class of the top-level window of process pid titled "Lumora" on the test display,
// as X11's own tools tell it; empty when none shows within ms.
QString windowClassOf(qint64 pid, int ms) {
    // 0x200006 "Lumora": ("Lumora" "Lumora")  1280x800+10+10  +10+10
    static const QRegularExpression kLine(R"re((0x[0-9a-f]+) "Lumora": \("[^"]*" "([^"]*)"\))re");
    QString found;
    const bool shown = QTest::qWaitFor(
        [&] {
            const QString tree = run("xwininfo", {"-root", "-children"}).output;
            for (auto m = kLine.globalMatch(tree); m.hasNext() && found.isEmpty();) {
                const auto window = m.next();
                const QString owner =
                    run("xprop", {"-id", window.captured(1), "_NET_WM_PID"}).output;
                if (owner.trimmed().endsWith(" = " + QString::number(pid))) {
                    found = window.captured(2);
                }
            }
            return !found.isEmpty();
        },
        ms);
    return shown ? found : QString();
}

// Docks and task switchers find the desktop entry of a window by its class.
TEST_F(Packages, UnpackedLumoraWindowHasTheClassItsDesktopEntryNames) {
    SKIP_WITHOUT_PROGRAM();
    const QTemporaryDir dir;
    testkit::TestPki::writeFile(dir.filePath("lumora.json").toStdString(),
                                R"({"brokerHost": "127.0.0.152"})");
    InstalledLumora program(lumora("usr/bin/Lumora"), dir.filePath("lumora.json"), "xcb");
    EXPECT_EQ(windowClassOf(program.process.processId(), 20000),
              iniValue(readText(lumora("usr/share/applications/lumora.desktop")), "StartupWMClass"))
        << program.process.readAll().toStdString();
}

}  // namespace
}  // namespace lumora::broker::test
