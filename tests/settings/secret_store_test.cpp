/*
 * Checks the order in which SecretStore looks for a value and what it does when protected storage
 * fails. Protected storage is asked first; a value found only in the preference store is moved
 * over and removed from the preference file. If the read or the move fails, the caller gets a
 * SecretStoreError and the preference store keeps its value. The log is captured throughout, so
 * the tests can also see that the secret stays out of it.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <QTemporaryDir>

#include "app/settings/secret_store.h"
#include "core/log.h"
#include "tests/testkit/fake_secret_storage.h"
#include "tests/testkit/task_wait.h"

using lumora::platform::PreferenceStore;
using lumora::settings::SecretStore;
using lumora::settings::SecretStoreError;
using lumora::testkit::FakeSecretStorage;

namespace {

// prefsPath needs dir, prefs needs prefsPath and store needs prefs and storage, so the order of
// declaration matters.
struct Stores : testing::Test {
    QTemporaryDir dir;
    std::string prefsPath = dir.filePath("prefs.ini").toStdString();
    std::unique_ptr<PreferenceStore> prefs = PreferenceStore::createAt(prefsPath);
    FakeSecretStorage storage;
    SecretStore store{*prefs, storage};
    lumora::core::LogCapture log;

    std::optional<std::string> read(const std::string& key) {
        return lumora::testkit::waitOrThrow(store.read(key));
    }
    bool logMentions(const std::string& text) const { return log.contains(text); }
};

const std::string kSecret = "Zq8rT2mX9vLp4KcN7wYb3HdF6sJg1AeU5oRi0tQyVnBkMzPx";

}  // namespace

TEST_F(Stores, ProtectedStorageWinsAndNothingAnywhereGivesNothing) {
    storage.put("device.secret", kSecret);
    prefs->setString("device.secret", "stale plain copy");
    EXPECT_EQ(read("device.secret"), kSecret);
    EXPECT_EQ(prefs->getString("device.secret"), "stale plain copy");  // untouched
    EXPECT_EQ(read("device.id"), std::nullopt);
    // With protected storage holding the value, nothing is moved: the stale copy is neither
    // written over it nor deleted.
    EXPECT_EQ(storage.writes(), 0);
}

TEST_F(Stores, AValueOnlyInThePreferenceStoreIsMovedIntoProtectedStorage) {
    prefs->setString("device.secret", kSecret);
    ASSERT_TRUE(prefs->sync());
    EXPECT_EQ(read("device.secret"), kSecret);
    EXPECT_EQ(storage.get("device.secret"), kSecret);
    // Gone from the preference file on disk, not only from the cache.
    EXPECT_FALSE(PreferenceStore::createAt(prefsPath)->contains("device.secret"));
    EXPECT_FALSE(logMentions(kSecret));
}

TEST_F(Stores, AStorageThatCannotBeReadThrowsAndSaysWhatIsMissing) {
    storage.setReadsFail(true);
    prefs->setString("device.secret", kSecret);
    try {
        read("device.secret");
        // FAIL() returns from the test, so a read that does not throw ends here and cannot pass by
        // skipping the catch block.
        FAIL() << "no error";
    } catch (const SecretStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("device.secret"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find(kSecret), std::string::npos);
    }
    EXPECT_TRUE(logMentions("[settings] cannot read device.secret: no secret service"));
    // Nothing was moved while the storage could not even be read.
    EXPECT_EQ(prefs->getString("device.secret"), kSecret);
}

TEST_F(Stores, AFailedMoveKeepsTheValueInThePreferenceStoreAndLeaksItNowhere) {
    // Reads still work and find nothing, so the store goes on to the move, and it is the write
    // that fails.
    storage.setWritesFail(true);
    prefs->setString("device.secret", kSecret);
    try {
        read("device.secret");
        FAIL() << "no error";
    } catch (const SecretStoreError& e) {
        EXPECT_EQ(std::string(e.what()).find(kSecret), std::string::npos);
    }
    EXPECT_EQ(prefs->getString("device.secret"), kSecret);
    EXPECT_TRUE(logMentions("cannot move device.secret"));
    EXPECT_FALSE(logMentions(kSecret));
}
