// The private folder: made when missing, kept when plain, refused as a link or a file.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

#include "platform/private_folder.h"
#include "tests/win/support/win_test.h"

using lumora::platform::makePrivateFolder;
using lumora::wintest::TempFolder;
namespace fs = std::filesystem;

TEST(PrivateFolder, MadeWithItsParentsAndKeptWhenItIsThere) {
    TempFolder dir(L"lumora папка");
    const std::string path = dir.file(L"a\\b\\обновления");
    EXPECT_EQ(makePrivateFolder(path), std::nullopt);
    EXPECT_TRUE(fs::is_directory(lumora::wintest::pathOf(path)));
    std::ofstream(lumora::wintest::pathOf(path) / L"kept") << "x";
    EXPECT_EQ(makePrivateFolder(path), std::nullopt);
    EXPECT_TRUE(fs::exists(lumora::wintest::pathOf(path) / L"kept"));
}

TEST(PrivateFolder, RefusesALinkInItsPlaceAndAFile) {
    // wine's CreateSymbolicLinkW makes nothing; scripts/test-win leaves a Unix link to a
    // folder here, which wine shows as a reparse point.
    const std::string link = "C:\\lumora-links\\folder";
    ASSERT_TRUE(fs::is_directory(lumora::wintest::pathOf(link)));
    EXPECT_EQ(makePrivateFolder(link), link + " is not a plain folder");

    TempFolder dir;
    std::ofstream(dir.path() / L"file") << "x";
    EXPECT_EQ(makePrivateFolder(dir.file(L"file")), dir.file(L"file") + " is not a plain folder");
}
