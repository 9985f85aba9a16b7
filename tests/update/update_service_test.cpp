// The update service against the real broker's /download/ over pinned TLS, with a fake
// installer: what it downloads, keeps, refuses and installs, and when.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <fstream>

#include "app/update/update_service.h"
#include "core/log.h"
#include "tests/broker/broker_harness.h"
#include "tests/testkit/task_wait.h"
#include "tests/update/release_fixture.h"

using namespace lumora;
using namespace lumora::update;
using namespace std::chrono_literals;
using update::testing::Json;
using update::testing::SigningKey;

namespace {

// Statuses are compared as whole texts, so new wording in the service has to be followed here.
const char* kLatest = "Установлена последняя версия";
const char* kInterrupted = "Загрузка обновления прервалась, повтор при следующей проверке";
const char* kReady1005 = "Версия 1.0.1005 загружена и установится, когда не будет активных сеансов";

// Records every installation; the file's bytes are read while the installer holds it.
class FakeInstaller final : public platform::Installer {
public:
    std::string kind() const override { return "exe"; }
    // Confirm comes first; a refusal ends as cancelled and the file is not read. On either path
    // done is called once, before install returns.
    void install(const std::string& file, const Confirm& confirm, Done done) override {
        // Counts cancelled attempts too, so zero means that the service never turned to the
        // installer at all.
        ++calls;
        if (!confirm(file)) {
            done({platform::InstallResult::End::cancelled, {}});
            return;
        }
        // A failed answer records nothing, so started lists only the installations that really
        // began.
        if (answer.end == platform::InstallResult::End::started) {
            std::ifstream in(file, std::ios::binary);
            started.emplace_back(std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>());
        }
        done(answer);
    }
    // Tests change this to make the installer fail; confirm is still asked first.
    platform::InstallResult answer{platform::InstallResult::End::started, {}};
    int calls = 0;
    std::vector<std::string> started;
};

// A file that cannot be opened reads as empty, so compare with content that is not empty.
std::string readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void writeFile(const QString& path, const std::string& content) {
    QFile f(path);
    // In a helper this leaves only the helper. The test is marked as failed but carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content.data(), static_cast<qint64>(content.size()));
}

// One installation of build 1004 beside a broker whose download folder the test fills.
struct Rig {
    // The order of these members matters. The log capture comes before the broker whose lines are
    // counted, served before h, whose set-up reads its path, and service last, so that it is
    // destroyed before the installer and flags it refers to.
    core::LogCapture log;
    QTemporaryDir served;
    QTemporaryDir home;
    broker::test::BrokerHarness h;
    SigningKey key;
    FakeInstaller installer;
    bool busy = false;         // automatic installations wait
    bool sessionLive = false;  // and the button says why not
    int exits = 0;
    std::vector<std::pair<std::string, int>> storedKeys;  // key, downloads before it
    std::unique_ptr<UpdateService> service;

    explicit Rig(int n)
        : h(n, [this](broker::BrokerConfig& c) { c.downloadDir = served.path().toStdString(); }) {
        // Made in the body, when all members exist, since make() uses the broker, the home folder
        // and the installer.
        service = make(key.text());
    }

    // Only a path: the rig does not create the folder, so the service has to, unless a test puts
    // something there first.
    QString downloads() const { return home.filePath("updates"); }

    // Copies made here differ at most in the trusted key. They share the folder, the installer,
    // the flags and the exit counter, so exits adds up over all of them.
    std::unique_ptr<UpdateService> make(const std::string& trusted) {
        return std::make_unique<UpdateService>(UpdateService::Options{
            .clock = h.clock,
            .base = QUrl("https://" + h.host + ":8443/download/"),
            .trust = h.appTrust(),
            .downloadDir = downloads().toStdString(),
            .busy = [this] { return busy; },
            .sessionActive = [this] { return sessionLive; },
            .storeKey = [this](std::string k) -> QCoro::Task<void> {
                // Notes how many installer requests the broker had seen by now, which lets a test
                // prove that the key was stored before the download.
                storedKeys.emplace_back(std::move(k), installerRequests());
                co_return;
            },
            .verifier = ReleaseVerifier(trusted),
            .installer = installer,
            .exit = [this] { ++exits; },
            .currentBuild = 1004,
        });
    }

    // Serves content as build's installer; the description may claim another size.
    void publish(int build, const std::string& content, std::optional<std::int64_t> bytes = {},
                 const SigningKey* signer = nullptr, const Json& chain = Json::array()) {
        writeFile(served.filePath("Lumora-Setup.exe"), content);
        // 1005 becomes "1.0.1005+1005".
        const std::string version = "1.0." + std::to_string(build) + "+" + std::to_string(build);
        // The digest is always that of the content served. When bytes claims another size, the
        // size is the only false statement in the description.
        writeFile(served.filePath("version.json"),
                  update::testing::document(
                      signer ? *signer : key,
                      update::testing::payload(
                          version, bytes.value_or(static_cast<std::int64_t>(content.size())),
                          update::testing::sha256Hex(content)),
                      chain));
    }

    // Returns when the check is over. Without an argument it uses the rig's own service, which
    // must still exist.
    void check(UpdateService* s = nullptr) {
        testkit::waitOrThrow((s ? s : service.get())->check());
    }
    // Settles what a check or a poke started on its own.
    void settle() {
        // The condition is never true, so the wait runs to its limit and its result is ignored.
        testkit::waitFor([] { return false; }, 50);
    }

    // Counted from the broker's own log lines, so it tells how often the installer was asked for,
    // not how often it arrived whole.
    int installerRequests() const {
        int n = 0;
        for (const auto& line : log.lines()) {
            n += line.find("[broker] download Lumora-Setup.exe") != std::string::npos;
        }
        return n;
    }
    // What lies in the download folder besides the lock between copies.
    QStringList files() const {
        // System and Hidden widen the listing beyond ordinary files, so odd leftovers show up as
        // well. Sorting by name lets tests compare whole lists.
        QStringList names =
            QDir(downloads()).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
        names.removeAll("lm-update.lock");
        return names;
    }
};

const std::string kSetup(70'000, 's');

}  // namespace

TEST(UpdateService, DownloadsVerifiesAndWaitsUntilNothingIsBusy) {
    Rig r(130);
    // Set before the check; otherwise the installation could follow the download by itself.
    r.busy = true;
    r.publish(1005, kSetup);
    r.check();
    EXPECT_EQ(r.service->status(), kReady1005);
    EXPECT_EQ(r.service->readyVersion(), "1.0.1005");
    // The complete list, so it also shows that no partial file is left.
    EXPECT_EQ(r.files(), QStringList({"lm-update-1005.exe"}));
    EXPECT_EQ(r.installer.calls, 0);
    // The folder is this user's alone, and so is the file.
    struct stat st {};
    ASSERT_EQ(::stat(r.downloads().toLocal8Bit().constData(), &st), 0);
    // All nine permission bits are compared: everything for the owner, nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(
        ::stat(QDir(r.downloads()).filePath("lm-update-1005.exe").toLocal8Bit().constData(), &st),
        0);
    // Only the bits for group and others are looked at; the owner's may be anything.
    EXPECT_EQ(st.st_mode & 077, 0u);

    // The same build and digest again: no second download.
    r.check();
    // The request from the first check is still the only one.
    EXPECT_EQ(r.installerRequests(), 1);
    EXPECT_EQ(r.service->status(), kReady1005);

    // A session ending notifies; the poke installs the very bytes that were verified.
    r.busy = false;
    // poke() only sets things going, so the outcome is looked at after settle().
    r.service->poke();
    r.settle();
    ASSERT_EQ(r.installer.started.size(), 1u);
    EXPECT_EQ(r.installer.started[0], kSetup);
    EXPECT_EQ(r.exits, 1);
}

TEST(UpdateService, OnlyExactlyTheSignedSizeCounts) {
    Rig r(131);
    struct Case {
        std::string served;
        std::int64_t claimed;
        const char* status;
    };
    // The first two bodies are 70,001 and 69,999 bytes against a claim of 70,000. Their digests
    // are right, so the size alone decides.
    const Case cases[] = {
        {kSetup + "x", static_cast<std::int64_t>(kSetup.size()), kInterrupted},
        {kSetup.substr(1), static_cast<std::int64_t>(kSetup.size()), kInterrupted},
        {kSetup, UpdateService::kLargestInstaller + 1, "Обновление больше допустимого размера"},
        // The largest size itself is fetched; this body is shorter, so it is interrupted.
        {kSetup, UpdateService::kLargestInstaller, kInterrupted},
    };
    int requests = 0;
    for (const Case& c : cases) {
        // The same build every time: an interrupted download must not stop the next check from
        // trying again.
        r.publish(1005, c.served, c.claimed);
        r.check();
        EXPECT_EQ(r.service->status(), c.status) << c.claimed;
        EXPECT_EQ(r.service->readyVersion(), std::nullopt);
        EXPECT_EQ(r.files(), QStringList()) << c.claimed;  // no part left behind
        // A claim above the limit is refused from the description alone, before the broker is
        // asked for the installer.
        const bool refusedUnasked = c.claimed > UpdateService::kLargestInstaller;
        // The total after each case is 1, 2, 2 and 3.
        EXPECT_EQ(r.installerRequests(), requests + (refusedUnasked ? 0 : 1)) << c.claimed;
        requests = r.installerRequests();
    }
}

TEST(UpdateService, AnOlderOrEqualBuildDropsTheReadyInstaller) {
    Rig r(132);
    r.busy = true;
    r.publish(1005, kSetup);
    r.check();
    ASSERT_TRUE(r.service->readyVersion());
    // 1004 is older than the ready 1005 and equal to the running build, so there is nothing to
    // install. The 1005 file goes too, since the broker no longer offers it.
    r.publish(1004, kSetup);
    r.check();
    EXPECT_EQ(r.service->status(), kLatest);
    EXPECT_EQ(r.service->readyVersion(), std::nullopt);
    EXPECT_EQ(r.files(), QStringList());
}

TEST(UpdateService, AKeyHandOverIsStoredFirstAndDropsWhatTheOldKeyVouchedFor) {
    Rig r(133);
    r.busy = true;
    r.publish(1005, kSetup);
    r.check();
    ASSERT_TRUE(r.service->readyVersion());
    // One request so far; the key has to be stored while the count still stands here.
    const int before = r.installerRequests();

    SigningKey next;
    const std::string newer(80'000, 'n');
    // Signed by the new key, with one link from the key the service trusts now.
    r.publish(1006, newer, std::nullopt, &next,
              Json::array({update::testing::link(r.key, next.text())}));
    r.check();
    ASSERT_EQ(r.storedKeys.size(), 1u);
    EXPECT_EQ(r.storedKeys[0].first, next.text());
    EXPECT_EQ(r.storedKeys[0].second, before);  // stored before the new download began
    EXPECT_EQ(r.files(), QStringList({"lm-update-1006.exe"}));
    EXPECT_EQ(r.service->readyVersion(), "1.0.1006");

    // From now on the new key is trusted directly, and the old one no longer.
    r.publish(1007, newer, std::nullopt, &next);
    r.check();
    EXPECT_EQ(r.service->readyVersion(), "1.0.1007");
    // Signed by the old key and without a chain. Its higher build number does not help.
    r.publish(1008, newer);
    r.check();
    EXPECT_EQ(r.service->status(), "Не удалось проверить обновления: Unknown signing key");
}

TEST(UpdateService, FailuresEndInAStatusThatSaysSomething) {
    Rig r(134);
    struct Case {
        std::function<void()> serve;
        const char* status;
    };
    const Case cases[] = {
        {[&] { QFile::remove(r.served.filePath("version.json")); },
         "Не удалось проверить обновления: HTTP 404"},
        {[&] {
             // The description is good and only the installer is missing, so the check succeeds
             // and the download fails, which has a status text of its own.
             r.publish(1005, kSetup);
             QFile::remove(r.served.filePath("Lumora-Setup.exe"));
         },
         "Не удалось загрузить обновление: HTTP 404"},
        // A chain link that cannot be read carries no message of its own.
        {[&] {
             // The link claims to come from the trusted key, so it is not passed over and must be
             // read. The verifier's empty message would leave the status without a reason, so a
             // general one takes its place.
             r.publish(1005, kSetup, std::nullopt, nullptr,
                       Json::array({Json{{"from", r.key.text()}, {"to", "x"}, {"proof", "x"}}}));
         },
         "Не удалось проверить обновления: описание выпуска не прошло проверку"},
        {[&] {
             // Properly signed, but "1.2.3" has no build after a plus. The failure comes from
             // reading the version, not from the signature.
             writeFile(r.served.filePath("version.json"),
                       update::testing::document(r.key, Json{{"product", "lumora-desktop"},
                                                             {"expires", "2025-12-01T00:00:00Z"},
                                                             {"exeSha256", std::string(64, 'a')},
                                                             {"exeVersion", "1.2.3"},
                                                             {"exeBytes", 5}}));
         },
         "Не удалось проверить обновления: Invalid release metadata"},
    };
    // The cases share one service and run in order. Nothing has been published before the first,
    // so its remove() finds no file; each later case replaces the description left by the one
    // before.
    for (const Case& c : cases) {
        c.serve();
        r.check();
        EXPECT_EQ(r.service->status(), c.status);
        // A failed check must end like any other and not go on being reported as running.
        EXPECT_FALSE(r.service->checking());
    }
}

TEST(UpdateService, NoReleaseKeyMeansNoCheckAndOneLogLine) {
    Rig r(135);
    r.publish(1005, kSetup);
    // Without a verifier the callbacks stay empty too: this copy is not meant to get as far as
    // needing them.
    auto keyless = std::make_unique<UpdateService>(UpdateService::Options{
        .clock = r.h.clock,
        .base = QUrl("https://" + r.h.host + ":8443/download/"),
        .trust = r.h.appTrust(),
        .downloadDir = r.downloads().toStdString(),
        .busy = {},
        .sessionActive = {},
        .storeKey = {},
        .verifier = std::nullopt,
        .installer = r.installer,
        .exit = {},
        .currentBuild = 1004,
    });
    // Three occasions to check follow: the start, a direct call and the passing of a whole period.
    // Together they may log the line only once.
    keyless->start();
    r.check(keyless.get());
    r.h.clock.advance(UpdateService::kCheckPeriod);
    r.settle();
    // A missing key is not shown to the user as an error.
    EXPECT_EQ(keyless->status(), "");
    int said = 0;
    for (const auto& line : r.log.lines()) {
        said += line.starts_with("[update] no release key configured");
    }
    EXPECT_EQ(said, 1);
    // Matches a request for any file, so not even version.json was fetched. The rig's own service
    // is never started or checked here and adds no lines.
    EXPECT_EQ(r.log.contains("[broker] download"), false);
}

TEST(UpdateService, StartPurgesOldDownloadsAndDoesNotWriteThroughPlantedLinks) {
    Rig r(136);
    QDir().mkpath(r.downloads());
    // Others may read and enter the folder at first, so the service has to tighten an existing
    // folder, not just create new ones properly.
    QFile::setPermissions(r.downloads(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadOther | QFile::ExeOther);
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath("victim");
    writeFile(victim, "keep me");
    // Left from an earlier build and due to be purged; the installer's log beside it must stay.
    writeFile(QDir(r.downloads()).filePath("lm-update-999.exe"), "old");
    writeFile(QDir(r.downloads()).filePath("lm-update.log"), "installer log");
    // The link has the name of the partial file for build 1005. Writing through it would replace
    // the content of victim.
    QFile::link(victim, QDir(r.downloads()).filePath("lm-update-1005.exe.part"));
    r.busy = true;
    r.publish(1005, kSetup);
    r.service->start();
    // Gives the check time to begin; before that, checking() could be false simply because nothing
    // had started.
    r.settle();
    ASSERT_TRUE(testkit::waitFor([&] { return !r.service->checking(); }));
    EXPECT_EQ(r.service->status(), kReady1005);
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_EQ(r.files(), QStringList({"lm-update-1005.exe", "lm-update.log"}));
    EXPECT_EQ(QFile::permissions(r.downloads()) & (QFile::ReadOther | QFile::ExeOther), 0);
}

TEST(UpdateService, AFolderThatIsALinkIsRefused) {
    Rig r(137);
    QTemporaryDir elsewhere;
    // The download folder's own name is a link here, unlike the planted file inside a real folder
    // above.
    ASSERT_TRUE(QFile::link(elsewhere.path(), r.downloads()));
    r.publish(1005, kSetup);
    r.check();
    EXPECT_TRUE(r.service->status().starts_with("Не удалось проверить обновления: "));
    // Only the lasting parts of the message are compared, its beginning and the reason.
    EXPECT_NE(r.service->status().find("is not a folder of this user"), std::string::npos);
    // Nothing may be written where the link points, not even a lock.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

TEST(UpdateService, TwoCopiesNeverShareAnInstallerOrPurgeEachOther) {
    Rig r(138);
    r.busy = true;
    r.publish(1005, kSetup);
    r.check();
    ASSERT_TRUE(r.service->readyVersion());
    // A second copy of the program for the same user starts meanwhile.
    auto second = r.make(r.key.text());
    // Starting normally purges old downloads, but this file belongs to the first copy, which still
    // means to install it.
    second->start();
    r.settle();
    r.check(second.get());
    // While the first copy holds the folder, the second gets no installer and, as the next line
    // shows, does not ask the broker for one.
    EXPECT_EQ(second->readyVersion(), std::nullopt);
    EXPECT_EQ(r.installerRequests(), 1);
    EXPECT_EQ(r.files(), QStringList({"lm-update-1005.exe"}));
    // Once the first has installed and ended, the second may check again.
    r.busy = false;
    r.service->poke();
    r.settle();
    EXPECT_EQ(r.exits, 1);
    // The exit callback only counts, so the first copy is still there after installing. Destroying
    // it plays the end of its program and frees the folder for the second.
    r.service.reset();
    r.check(second.get());
    EXPECT_EQ(second->readyVersion(), "1.0.1005");
    // Nothing is busy any more, so the second copy installs on its own, without a poke.
    r.settle();
    EXPECT_EQ(r.exits, 2);
}

// Only a rating waits: the automatic installation holds off, the button installs.
TEST(UpdateService, WhatHoldsTheInstallationIsNoSessionToTheButton) {
    Rig r(143);
    // busy alone is set and sessionLive stays false, as when only a rating is waiting.
    r.busy = true;
    r.publish(1005, kSetup);
    r.check();
    r.service->poke();
    r.settle();
    EXPECT_EQ(r.installer.calls, 0);
    EXPECT_FALSE(r.service->sessionActive());
    // installNow() answers with a text for the user. The test asks only that it is not the one
    // about a running session.
    EXPECT_NE(testkit::waitOrThrow(r.service->installNow()),
              "Сейчас идёт удалённый сеанс. Нажмите «Обновить» после его завершения.");
    EXPECT_EQ(r.installer.calls, 1);
    EXPECT_EQ(r.exits, 1);
}

TEST(UpdateService, InstallingWaitsForAnIdleMomentAndChecksTheFileAgain) {
    Rig r(139);
    r.busy = true;
    r.sessionLive = true;
    r.publish(1005, kSetup);
    r.check();
    // The refusal is the returned text, and the installer is not even called.
    EXPECT_EQ(testkit::waitOrThrow(r.service->installNow()),
              "Сейчас идёт удалённый сеанс. Нажмите «Обновить» после его завершения.");
    EXPECT_EQ(r.installer.calls, 0);

    // A failed start is not retried by pokes, but the button still tries.
    r.busy = false;
    r.sessionLive = false;
    // The file still passes confirm; it is the installer itself that reports a failure.
    r.installer.answer = {platform::InstallResult::End::failed, "access denied"};
    r.service->poke();
    r.settle();
    EXPECT_EQ(r.service->status(), "Не удалось установить обновление: access denied");
    r.service->poke();
    r.settle();
    // Still the one call from the first poke.
    EXPECT_EQ(r.installer.calls, 1);
    EXPECT_EQ(testkit::waitOrThrow(r.service->installNow()),
              "Не удалось установить обновление: access denied");
    EXPECT_EQ(r.installer.calls, 2);

    // The file changed on disk while it waited: nothing starts and it is gone.
    writeFile(QDir(r.downloads()).filePath("lm-update-1005.exe"), kSetup + "!");
    // The installer would now succeed, so only the service's own look at the file can stop it.
    r.installer.answer = {platform::InstallResult::End::started, {}};
    EXPECT_EQ(testkit::waitOrThrow(r.service->installNow()),
              "Установка отменена. Срок подписи истёк или файл изменился");
    EXPECT_TRUE(r.installer.started.empty());
    EXPECT_EQ(r.service->readyVersion(), std::nullopt);
    // Neither a failed nor a cancelled installation ends the program.
    EXPECT_EQ(r.exits, 0);
}
