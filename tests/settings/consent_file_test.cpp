/*
 * Checks the consent file, which holds a generation, a line feed and then the consent record,
 * possibly empty. A grant names the generation it was prepared with and fails if the file has
 * moved on; a revocation writes a new UUID as the generation and no record, so older grants no
 * longer match. An empty generation is a real value, meaning never revoked, whereas std::nullopt
 * from a read means the file is unusable, and std::nullopt passed to a save skips the comparison.
 * The tests write raw bytes or save through AppSettings, then compare the file with what the
 * getters report.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <fstream>

#include "app/settings/app_settings.h"
#include "core/log.h"
#include "tests/settings/settings_test_helpers.h"

using lumora::platform::PreferenceStore;
using lumora::settings::AppSettings;
using lumora::testkit::isUuidV4;
using lumora::testkit::slurp;

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the code under test opens it.
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The declaration order matters: settings refers to the store and takes path, and both need dir to
// exist first.
struct ConsentFixture : testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<PreferenceStore> store =
        PreferenceStore::createAt(dir.filePath("prefs.ini").toStdString());
    std::string path = AppSettings::consentFileIn(dir.path().toStdString());
    AppSettings settings{*store, path};
};

// Files this process writes may not grow past limit bytes while it lives: a disk that
// fills up half-way through a write.
class FileSizeLimit {
public:
    // Lowers the soft limit and keeps the hard one, because an unprivileged process may raise its
    // soft limit again just up to the hard limit. Both the limit and the signal handler apply to
    // the whole process, so keep the object's scope short.
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of killing us
        rlimit lower = saved_;
        lower.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    // The limit is lifted before the old handler returns; the other way round, a write in between
    // could still raise the signal and end the process.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

const std::string kRecord = R"({"code":"123456","until":"2025-03-02T09:30:00.000Z"})";

}  // namespace

TEST_F(ConsentFixture, SplitsTheFileAtItsFirstLineFeed) {
    const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string bytes;
        std::optional<std::string> generation;  // nothing: the file is not readable as one
        std::optional<std::string> consent;
    };
    // The size limit covers the whole file: "g\n" takes 2 bytes, so 65534 more make 65536, which
    // is accepted, and one more byte makes the file unreadable. An empty file counts as the empty
    // generation without consent, but text without a line feed has no generation at all. Bytes
    // that are not valid UTF-8 come back as U+FFFD.
    for (const Case& c : {
             Case{"", "", std::nullopt},
             Case{"no line feed at all", std::nullopt, std::nullopt},
             Case{"g1\n", "g1", std::nullopt},
             Case{"g1\n" + kRecord, "g1", kRecord},
             Case{"\n{\"a\":1}\nsecond line\n", "", "{\"a\":1}\nsecond line\n"},
             Case{"g\xFF\n{\xFE}", "g" + replacement, "{" + replacement + "}"},
             Case{"g\n" + std::string(65536 - 2, 'x'), "g", std::string(65536 - 2, 'x')},
             Case{"g\n" + std::string(65537 - 2, 'x'), std::nullopt, std::nullopt},
         }) {
        spit(path, c.bytes);
        EXPECT_EQ(settings.consentGeneration(), c.generation) << c.bytes.size();
        EXPECT_EQ(settings.tarvoConsent(), c.consent) << c.bytes.size();
    }
}

TEST_F(ConsentFixture, GrantWithTheEmptyGenerationCreatesAMissingFile) {
    EXPECT_EQ(settings.consentGeneration(), "");
    EXPECT_EQ(settings.tarvoConsent(), std::nullopt);
    std::remove(path.c_str());  // reading created it; a grant must create it as well
    EXPECT_TRUE(settings.saveConsent(kRecord, std::string()));
    // The generation is empty, so the file starts directly with the line feed.
    EXPECT_EQ(slurp(path), "\n" + kRecord);
    EXPECT_EQ(settings.tarvoConsent(), kRecord);
}

TEST_F(ConsentFixture, RevocationMakesANewGenerationAndAStaleGrantFails) {
    ASSERT_TRUE(settings.saveConsent(kRecord, std::string()));
    std::string before = *settings.consentGeneration();

    ASSERT_TRUE(settings.saveConsent(std::nullopt, std::nullopt));
    std::string revoked = slurp(path);
    // Drops the final line feed, leaving what should be the bare UUID.
    std::string generation = revoked.substr(0, revoked.size() - 1);
    EXPECT_EQ(revoked, generation + "\n");  // nothing after the line feed
    EXPECT_TRUE(isUuidV4(generation)) << generation;
    EXPECT_NE(generation, before);
    EXPECT_EQ(settings.tarvoConsent(), std::nullopt);

    // A grant prepared with the generation from before the revocation.
    EXPECT_FALSE(settings.saveConsent(kRecord, before));
    EXPECT_EQ(slurp(path), revoked);

    // Each revocation is a fresh generation, and a grant keeps the current one.
    ASSERT_TRUE(settings.saveConsent(std::nullopt, generation));
    std::string next = *settings.consentGeneration();
    EXPECT_NE(next, generation);
    ASSERT_TRUE(settings.saveConsent(kRecord, next));
    EXPECT_EQ(slurp(path), next + "\n" + kRecord);
}

TEST_F(ConsentFixture, AFailedSaveHidesTheConsentUntilALaterSaveSucceeds) {
    ASSERT_TRUE(settings.saveConsent(kRecord, std::string()));
    EXPECT_FALSE(settings.saveConsent(kRecord, std::string("not-the-generation")));
    EXPECT_EQ(slurp(path), "\n" + kRecord);            // the file still holds it ...
    EXPECT_EQ(settings.tarvoConsent(), std::nullopt);  // ... but this run does not trust it
    // Without a generation to compare, the save goes through and the consent becomes visible
    // again.
    EXPECT_TRUE(settings.saveConsent(kRecord, std::nullopt));
    EXPECT_EQ(settings.tarvoConsent(), kRecord);
}

TEST_F(ConsentFixture, AnOversizedOrUnsplittableFileMatchesNoGenerationUntilARevocation) {
    // The first file exceeds the 65536-byte limit although its first line reads "old"; the second
    // has no line feed. Neither may match a grant, not even one with the empty generation, but a
    // revocation must still work, or the file could never be used again.
    for (const std::string& bytes : {"old\n" + std::string(70000, 'x'), std::string("torn")}) {
        spit(path, bytes);
        EXPECT_FALSE(settings.saveConsent(kRecord, std::string("old")));
        EXPECT_FALSE(settings.saveConsent(kRecord, std::string())) << "read as never revoked";
        // Compares inside EXPECT_TRUE so that a failure does not print 70000 bytes.
        EXPECT_TRUE(slurp(path) == bytes) << "the file was replaced";
        ASSERT_TRUE(settings.saveConsent(std::nullopt, std::nullopt));
        const std::string revoked = slurp(path);
        EXPECT_TRUE(isUuidV4(revoked.substr(0, revoked.size() - 1))) << revoked;
        EXPECT_EQ(revoked.back(), '\n');
    }
}

TEST_F(ConsentFixture, AWriteThatFailsHalfWayLeavesTheStoredConsentWhole) {
    ASSERT_TRUE(settings.saveConsent(kRecord, std::string()));
    const std::string stored = slurp(path);
    {
        // The stored file is 53 bytes, so the limit is 61. The new content needs 401, a line feed
        // and 400 letters, so the write starts and then fails. The block ends before the later
        // save, which needs the normal limit back.
        FileSizeLimit full(stored.size() + 8);
        EXPECT_FALSE(settings.saveConsent(std::string(400, 'y'), std::nullopt));
    }
    EXPECT_EQ(slurp(path), stored);
    // The list has to hold the consent file alone. The preference store shares this folder but
    // nothing was set in it, so a leftover temporary file would show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList{QString::fromStdString(
                  QFileInfo(QString::fromStdString(path)).fileName().toStdString())})
        << "no half-written sibling is left";
    EXPECT_EQ(settings.tarvoConsent(), std::nullopt) << "this run stops trusting it";
    EXPECT_TRUE(settings.saveConsent(kRecord, std::nullopt));
    EXPECT_EQ(settings.tarvoConsent(), kRecord);
}

TEST(ConsentFile, AFileThatCannotBeOpenedGivesNothingAndFailsSaves) {
    QTemporaryDir dir;
    auto store = PreferenceStore::createAt(dir.filePath("prefs.ini").toStdString());
    // The parent folders do not exist, so the file cannot be created on opening, unlike a missing
    // file in an existing folder, which reads as the empty generation.
    AppSettings settings(*store, dir.filePath("missing/folder/tarvo-consent-v1").toStdString());
    lumora::core::LogCapture log;
    EXPECT_EQ(settings.consentGeneration(), std::nullopt);
    EXPECT_EQ(settings.tarvoConsent(), std::nullopt);
    // Even a revocation, which needs no matching generation, has to report failure when nothing
    // can be written.
    EXPECT_FALSE(settings.saveConsent(std::nullopt, std::nullopt));
    EXPECT_TRUE(log.contains("[settings] consent file open failed"));
}
