// Showing a file: the exact command line explorer.exe (the stand-in beside the test) gets.
#include <gtest/gtest.h>

#include "platform/file_reveal.h"
#include "tests/win/support/win_test.h"

using lumora::platform::revealFile;
using lumora::wintest::StandIn;

TEST(FileReveal, ExplorerSelectsTheFileByItsQuotedPath) {
    StandIn standIn;
    ASSERT_TRUE(revealFile("C:\\Users\\Анна\\Videos\\Lumora\\Запись 1.mp4",
                           lumora::wintest::unusedRunner()));
    EXPECT_EQ(standIn.started(1),
              std::vector<std::wstring>{
                  L"explorer.exe /select,\"C:\\Users\\Анна\\Videos\\Lumora\\Запись 1.mp4\""});
}
