// The known folders as the user's profile has them, and the temporary path's form.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <filesystem>

#include "platform/folders.h"
#include "platform/win_text.h"
#include "tests/win/support/win_test.h"

using lumora::platform::Folders;
using lumora::platform::win::narrow;
using lumora::wintest::pathOf;
namespace fs = std::filesystem;

namespace {

std::string known(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) {
        result = narrow(path);
    }
    CoTaskMemFree(path);
    return result;
}

}  // namespace

TEST(Folders, DataUnderRoamingAppDataVideosAndTempWithoutTrailingSeparator) {
    const std::string roaming = known(FOLDERID_RoamingAppData);
    ASSERT_FALSE(roaming.empty());
    fs::remove_all(pathOf(roaming + "\\Lumora"));

    const Folders folders = Folders::system();
    EXPECT_EQ(folders.applicationData, roaming + "\\Lumora");
    EXPECT_TRUE(fs::is_directory(pathOf(folders.applicationData)));
    EXPECT_EQ(folders.videos, known(FOLDERID_Videos));
    EXPECT_FALSE(folders.videos.empty());
    // The C++ library's temporary path keeps the separator the folder drops.
    EXPECT_EQ(folders.temporary + "\\", narrow(fs::temp_directory_path().wstring()));
}
