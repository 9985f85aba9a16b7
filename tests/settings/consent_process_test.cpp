// Two running copies on one consent file: the other copy is the settings helper process.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "app/settings/app_settings.h"
#include "tests/settings/settings_test_helpers.h"

using lumora::platform::PreferenceStore;
using lumora::settings::AppSettings;
using lumora::testkit::slurp;

namespace {

const std::string kRecord = R"({"code":"123456"})";

struct TwoCopies : testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<PreferenceStore> store =
        PreferenceStore::createAt(dir.filePath("prefs.ini").toStdString());
    std::string path = AppSettings::consentFileIn(dir.path().toStdString());
    AppSettings settings{*store, path};

    void startHelper(QProcess& child, const QStringList& args) {
        child.start(SETTINGS_HELPER, args);
        ASSERT_TRUE(child.waitForStarted());
    }
};

}  // namespace

TEST_F(TwoCopies, AGrantWithTheGenerationFromBeforeAnotherCopysRevocationFails) {
    ASSERT_TRUE(settings.saveConsent(kRecord, std::string()));
    std::string old = *settings.consentGeneration();

    QProcess other;
    startHelper(other, {"revoke", QString::fromStdString(path)});
    ASSERT_TRUE(other.waitForFinished(10000));
    ASSERT_EQ(other.readAllStandardOutput().trimmed(), "true");
    std::string revocation = slurp(path);
    ASSERT_EQ(revocation.back(), '\n');

    EXPECT_FALSE(settings.saveConsent(kRecord, old));
    EXPECT_EQ(slurp(path), revocation);
    EXPECT_EQ(settings.tarvoConsent(), std::nullopt);
}

TEST_F(TwoCopies, AGrantWaitsForTheLockAndChecksTheGenerationOnlyOnceItHoldsIt) {
    ASSERT_TRUE(settings.saveConsent(kRecord, std::string()));
    std::string old = *settings.consentGeneration();

    // The other copy is mid-revocation: it holds the lock and writes only after a while.
    QProcess other;
    startHelper(other, {"hold-revoke", QString::fromStdString(path), "500"});
    ASSERT_TRUE(other.waitForReadyRead(10000));
    ASSERT_EQ(other.readLine().trimmed(), "locked");

    // Prepared before the revocation lands; it must wait and then see the new generation.
    EXPECT_FALSE(settings.saveConsent(kRecord, old));
    ASSERT_TRUE(other.waitForFinished(10000));
    std::string generation = other.readAllStandardOutput().trimmed().toStdString();
    EXPECT_EQ(slurp(path), generation + "\n");
    EXPECT_EQ(settings.consentGeneration(), generation);
}
