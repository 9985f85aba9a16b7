// Runs against the session's real keyring (scripts/with-test-env provides one).
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <QProcess>
#include <QProcessEnvironment>

#include "core/random.h"
#include "platform/secret_storage.h"

using lumora::platform::SecretRead;
using lumora::platform::SecretStorage;
using Status = SecretRead::Status;

namespace {

// The random part keeps runs apart in a keyring that outlives them, so the first read of a key can
// expect it to be missing.
std::string uniqueKey(const char* name) {
    return std::string("test.") + name + "." + lumora::core::uuidV4();
}

// Reads the key in a separate process, whose answer is a status word, a colon and then the value
// or reason. The given environment replaces the child's whole environment, so callers start from
// the system's and change what they need. If the child doesn't start or finish in time, the text
// is empty or partial and the caller's check fails.
QString helperRead(const std::string& key, const QProcessEnvironment& env) {
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(PLATFORM_HELPER, {"secret-read", QString::fromStdString(key)});
    child.waitForFinished(30000);
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

}  // namespace

TEST(SecretStorage, WritesReadsOverwritesAndRemovesInTheRealKeyring) {
    auto storage = SecretStorage::create();
    std::string key = uniqueKey("roundtrip");

    EXPECT_EQ(QCoro::waitFor(storage->read(key)).status, Status::missing);
    ASSERT_TRUE(QCoro::waitFor(storage->write(key, "первый")).ok);
    // The second write must replace the first. Its Cyrillic letters and space also show that the
    // text comes back unchanged.
    ASSERT_TRUE(QCoro::waitFor(storage->write(key, "второй secret")).ok);
    SecretRead read = QCoro::waitFor(storage->read(key));
    EXPECT_EQ(read.status, Status::found);
    EXPECT_EQ(read.value, "второй secret");
    // Another process sees the same value: it is in the keyring, not in this process.
    EXPECT_EQ(helperRead(key, QProcessEnvironment::systemEnvironment()),
              QString::fromUtf8("found:второй secret"));

    ASSERT_TRUE(QCoro::waitFor(storage->remove(key)).ok);
    EXPECT_EQ(QCoro::waitFor(storage->read(key)).status, Status::missing);
    EXPECT_TRUE(QCoro::waitFor(storage->remove(key)).ok);  // removing twice is fine
}

TEST(SecretStorage, ReadFailsAndSaysWhatIsMissingWithoutASecretService) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the child gets the dead bus address; this process keeps its own environment.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumora-bus");
    QString answer = helperRead(uniqueKey("nobus"), env);
    // An unreachable keyring must read as a failure, not as a missing key, or callers could take a
    // stored secret for one that was never written.
    EXPECT_TRUE(answer.startsWith("failed:")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("keyring")) << answer.toStdString();
}
