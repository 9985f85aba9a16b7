// The secret store on the session's real keyring (scripts/with-test-env provides one).
// Test keys are unique per run so a developer's own Lumora entries are never touched.
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "app/settings/secret_store.h"
#include "core/random.h"

using lumora::platform::PreferenceStore;
using lumora::platform::SecretStorage;
using lumora::settings::SecretStore;

namespace {

// Runs the helper program's secret-read mode and returns the line it prints: value:TEXT, none or
// error:TEXT. A separate process shares no cache with the test, so it sees only what reached the
// file or the keyring.
QString readInNewProcess(
    const std::string& prefsPath, const std::string& key,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(SETTINGS_HELPER,
                {"secret-read", QString::fromStdString(prefsPath), QString::fromStdString(key)});
    // Blocks for at most 30 seconds; trimmed() then drops the newline the helper prints after its
    // answer.
    child.waitForFinished(30000);
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

}  // namespace

TEST(SecretKeyring, MigratesAPlantedValueAndAnotherProcessReadsItFromTheKeyring) {
    QTemporaryDir dir;
    std::string prefsPath = dir.filePath("prefs.ini").toStdString();
    std::string key = "test.device.secret." + lumora::core::uuidV4();
    std::string secret = "Kq3" + lumora::core::uuidV4();
    {
        // The block ends this store's life before another one opens the same file, and sync() puts
        // the value on disk for it to find.
        auto planted = PreferenceStore::createAt(prefsPath);
        planted->setString(key, secret);
        ASSERT_TRUE(planted->sync());
    }

    auto prefs = PreferenceStore::createAt(prefsPath);
    auto storage = SecretStorage::create();
    SecretStore store(*prefs, *storage);
    EXPECT_EQ(QCoro::waitFor(store.read(key)), secret);
    // Opens the file afresh, so the check sees what is on disk and not what prefs holds in memory.
    EXPECT_FALSE(PreferenceStore::createAt(prefsPath)->contains(key));

    // A new process with an empty preference store can only have it from the keyring.
    std::string emptyPrefs = dir.filePath("empty.ini").toStdString();
    EXPECT_EQ(readInNewProcess(emptyPrefs, key), QString::fromStdString("value:" + secret));

    // Takes the test's entry out of the real keyring again. The second read must then say none,
    // which also shows that the helper's earlier answer came from that entry.
    ASSERT_TRUE(QCoro::waitFor(storage->remove(key)).ok);
    EXPECT_EQ(readInNewProcess(emptyPrefs, key), "none");
}

TEST(SecretKeyring, WithoutASecretServiceTheReadFailsNamesTheKeyringAndMovesNothing) {
    QTemporaryDir dir;
    std::string prefsPath = dir.filePath("prefs.ini").toStdString();
    std::string key = "test.device.secret." + lumora::core::uuidV4();
    {
        auto planted = PreferenceStore::createAt(prefsPath);
        planted->setString(key, "plain-value-kept-safe");
        ASSERT_TRUE(planted->sync());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A socket path that does not exist, so the child cannot reach a session bus. Only the child
    // gets this environment; the test's own process keeps its bus.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumora-bus");
    QString answer = readInNewProcess(prefsPath, key, env);
    EXPECT_TRUE(answer.startsWith("error:cannot read " + QString::fromStdString(key)))
        << answer.toStdString();
    EXPECT_TRUE(answer.contains("keyring")) << answer.toStdString();
    // The error names the key, but must not carry the value.
    EXPECT_FALSE(answer.contains("plain-value-kept-safe"));
    EXPECT_EQ(PreferenceStore::createAt(prefsPath)->getString(key), "plain-value-kept-safe");
}
