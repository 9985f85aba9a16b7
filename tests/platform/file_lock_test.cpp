#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <fstream>

#include "platform/file_lock.h"

using lumora::platform::FileLock;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts the helper holding the lock on path for holdMs, then writing text.
void startHolder(QProcess& child, const QString& path, int holdMs, const QString& text) {
    child.start(PLATFORM_HELPER, {"lock", path, QString::number(holdMs), text});
    ASSERT_TRUE(child.waitForStarted());
}

}  // namespace

TEST(FileLock, WaitsForAnotherProcessAndSeesWhatItWrote) {
    QTemporaryDir dir;
    QString path = dir.filePath("consent");
    QProcess child;
    startHolder(child, path, 600, "from child");
    ASSERT_TRUE(child.waitForReadyRead(5000));
    ASSERT_EQ(child.readLine().trimmed(), "locked");

    std::error_code error;
    auto lock = FileLock::acquire(path.toStdString(), error);
    ASSERT_TRUE(lock) << error.message();
    // The child writes only at the end of its hold, so this is there only if acquire
    // waited for it to let go.
    EXPECT_EQ(lock->readAll(error), std::optional<std::string>("from child"));
    EXPECT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(child.exitCode(), 0);
}

TEST(FileLock, AnotherProcessWaitsWhileThisOneHoldsIt) {
    QTemporaryDir dir;
    std::string path = dir.filePath("consent").toStdString();
    std::error_code error;
    auto lock = FileLock::acquire(path, error);
    ASSERT_TRUE(lock);
    QProcess child;
    startHolder(child, QString::fromStdString(path), 0, "child");
    // Still blocked in acquire: neither "locked" nor an exit while we hold the lock.
    EXPECT_FALSE(child.waitForReadyRead(500));
    ASSERT_TRUE(lock->replaceContent("parent", error));
    lock.reset();
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(slurp(path), "child");
}

TEST(FileLock, CreatesMissingFileReplacesWholeContentAndReportsOpenFailures) {
    QTemporaryDir dir;
    std::string path = dir.filePath("new-file").toStdString();
    std::error_code error;
    {
        auto lock = FileLock::acquire(path, error);
        ASSERT_TRUE(lock);
        EXPECT_EQ(lock->size(error), 0u);
        ASSERT_TRUE(lock->replaceContent("a longer first text", error));
        ASSERT_TRUE(lock->replaceContent("short", error));  // no tail of the old text left
        EXPECT_EQ(lock->size(error), 5u);
        EXPECT_EQ(lock->readAll(error), std::optional<std::string>("short"));
    }
    EXPECT_EQ(slurp(path), "short");
    // Opening never truncates.
    EXPECT_EQ(FileLock::acquire(path, error)->readAll(error), std::optional<std::string>("short"));

    auto missingDir = FileLock::acquire(dir.filePath("no/such/dir/file").toStdString(), error);
    EXPECT_FALSE(missingDir);
    EXPECT_TRUE(error);
}

TEST(FileLock, TryingNeverWaitsAndSaysWhenTheLockIsHeldElsewhere) {
    QTemporaryDir dir;
    QString path = dir.filePath("lm-update.lock");
    QProcess child;
    startHolder(child, path, 600, "");
    ASSERT_TRUE(child.waitForReadyRead(5000));
    ASSERT_EQ(child.readLine().trimmed(), "locked");
    bool heldElsewhere = false;
    std::error_code error;
    EXPECT_EQ(FileLock::tryAcquire(path.toStdString(), heldElsewhere, error), nullptr);
    EXPECT_TRUE(heldElsewhere);
    EXPECT_TRUE(child.waitForFinished(5000));
    auto lock = FileLock::tryAcquire(path.toStdString(), heldElsewhere, error);
    EXPECT_TRUE(lock) << error.message();
    EXPECT_FALSE(heldElsewhere);
    // A second holder in this very process is turned away as well.
    EXPECT_EQ(FileLock::tryAcquire(path.toStdString(), heldElsewhere, error), nullptr);
    EXPECT_TRUE(heldElsewhere);
    // A folder that is not there is a failure, not someone else's lock.
    EXPECT_EQ(FileLock::tryAcquire(dir.filePath("no/lock").toStdString(), heldElsewhere, error),
              nullptr);
    EXPECT_FALSE(heldElsewhere);
}
