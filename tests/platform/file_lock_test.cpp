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

// As startHolder, and returns once the helper holds the lock.
void startLockedHolder(QProcess& child, const QString& path, int holdMs, const QString& text) {
    startHolder(child, path, holdMs, text);
    ASSERT_TRUE(child.waitForReadyRead(5000));
    ASSERT_EQ(child.readLine().trimmed(), "locked");
}

}  // namespace

TEST(FileLock, WaitsForAnotherProcessAndSeesWhatItWrote) {
    QTemporaryDir dir;
    QString path = dir.filePath("consent");
    QProcess child;
    ASSERT_NO_FATAL_FAILURE(startLockedHolder(child, path, 600, "from child"));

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

TEST(FileLock, TryAcquireGivesWayWithoutWaitingOrAnError) {
    QTemporaryDir dir;
    QString path = dir.filePath("claim");
    QProcess child;
    ASSERT_NO_FATAL_FAILURE(startLockedHolder(child, path, 600, ""));

    std::error_code error = std::make_error_code(std::errc::io_error);
    EXPECT_FALSE(FileLock::tryAcquire(path.toStdString(), error));
    EXPECT_FALSE(error) << "held elsewhere is not a failure: " << error.message();

    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_TRUE(FileLock::tryAcquire(path.toStdString(), error)) << error.message();
    EXPECT_FALSE(FileLock::tryAcquire(dir.filePath("no/such/dir/claim").toStdString(), error));
    EXPECT_TRUE(error);
}
