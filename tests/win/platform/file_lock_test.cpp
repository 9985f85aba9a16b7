// The consent file's lock between two real processes (the helper holds the other end).
#include <gtest/gtest.h>

#include <fstream>

#include "platform/file_lock.h"
#include "platform/win_text.h"
#include "tests/win/support/win_test.h"

using lumora::platform::FileLock;
using lumora::wintest::Child;
using lumora::wintest::TempFolder;
using namespace std::chrono_literals;

namespace {

std::wstring lockCommand(const std::string& path, int holdMs, const std::string& text) {
    const std::wstring helper = (lumora::wintest::programFolder() / L"win_helper.exe").wstring();
    return L"\"" + helper + L"\" lock \"" + lumora::platform::win::widen(path) + L"\" " +
           std::to_wstring(holdMs) + L" " + lumora::platform::win::widen(text);
}

std::string slurp(const std::string& path) {
    std::ifstream in(lumora::wintest::pathOf(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(FileLock, WaitsForAnotherProcessAndSeesWhatItReplaced) {
    TempFolder dir(L"lumora согласие");
    const std::string path = dir.file(L"consent");
    Child holder(lockCommand(path, 300, "theirs"));
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.readLine(), "held \n");

    std::error_code error;
    auto lock = FileLock::acquire(path, error);
    ASSERT_TRUE(lock) << error.message();
    EXPECT_EQ(lock->readAll(error), "theirs");
    ASSERT_TRUE(holder.ended(10s));
    EXPECT_EQ(holder.exitCode(), 0u);
}

TEST(FileLock, AnotherProcessWaitsWhileThisOneHoldsAndReplaces) {
    TempFolder dir;
    const std::string path = dir.file(L"consent");
    std::error_code error;
    auto lock = FileLock::acquire(path, error);
    ASSERT_TRUE(lock) << error.message();
    Child waiter(lockCommand(path, 0, "theirs"));
    ASSERT_TRUE(waiter.started());
    EXPECT_FALSE(waiter.ended(300ms));

    // Replaced twice while held: each time the whole file, and the lock stays.
    ASSERT_TRUE(lock->replaceContent("first, longer", error)) << error.message();
    ASSERT_TRUE(lock->replaceContent("mine", error)) << error.message();
    EXPECT_EQ(slurp(path), "mine");
    EXPECT_EQ(lock->size(error), 4u);
    EXPECT_EQ(lock->readAll(error), "mine");
    EXPECT_FALSE(waiter.ended(100ms));
    lock.reset();

    EXPECT_EQ(waiter.readLine(), "held mine\n");
    ASSERT_TRUE(waiter.ended(10s));
    EXPECT_EQ(slurp(path), "theirs");
}

TEST(FileLock, TryingNeverWaitsAndSaysWhenTheLockIsHeldElsewhere) {
    TempFolder dir;
    const std::string path = dir.file(L"consent");
    Child holder(lockCommand(path, 5000, "theirs"));
    ASSERT_EQ(holder.readLine(), "held \n");

    bool heldElsewhere = false;
    std::error_code error;
    EXPECT_FALSE(FileLock::tryAcquire(path, heldElsewhere, error));
    EXPECT_TRUE(heldElsewhere);

    // Another holder in this process counts as elsewhere too.
    const std::string mine = dir.file(L"mine");
    auto first = FileLock::tryAcquire(mine, heldElsewhere, error);
    ASSERT_TRUE(first);
    EXPECT_FALSE(FileLock::tryAcquire(mine, heldElsewhere, error));
    EXPECT_TRUE(heldElsewhere);
}

TEST(FileLock, CreatesAMissingFileAndSaysWhyItCannotOpenOne) {
    TempFolder dir;
    std::error_code error;
    auto lock = FileLock::acquire(dir.file(L"new"), error);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->readAll(error), "");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / L"new"));

    EXPECT_FALSE(FileLock::acquire(dir.file(L"missing\\consent"), error));
    EXPECT_TRUE(error);
}
