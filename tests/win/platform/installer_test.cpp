// The setup program's start: the file held against change while it is checked, the exact
// command line the stand-in setup program receives, and the refusals.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>

#include "platform/installer.h"
#include "platform/win_text.h"
#include "tests/win/support/win_test.h"

using lumora::platform::Installer;
using lumora::platform::InstallResult;
using lumora::wintest::StandIn;
using lumora::wintest::TempFolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct SetupFile {
    TempFolder dir{L"lumora обновление"};
    fs::path file = dir.path() / L"lm-update-1005.exe";
    SetupFile() { fs::copy_file(lumora::wintest::programFolder() / L"win_helper.exe", file); }
    // The file as the update service names it: UTF-8 with forward slashes.
    std::string name() const {
        std::string utf8 = lumora::platform::win::narrow(file.wstring());
        std::replace(utf8.begin(), utf8.end(), '\\', '/');
        return utf8;
    }
};

InstallResult install(const std::string& file, const Installer::Confirm& confirm) {
    std::optional<InstallResult> result;
    Installer::create()->install(file, confirm, [&](InstallResult r) { result = std::move(r); });
    EXPECT_TRUE(result.has_value());
    return result.value_or(InstallResult{});
}

}  // namespace

TEST(Installer, HoldsTheFileWhileCheckingAndStartsTheSetupSilently) {
    SetupFile setup;
    StandIn standIn;
    const InstallResult result = install(setup.name(), [&](const std::string&) {
        // Nobody may change, rename or remove the file while it is checked.
        HANDLE writer = CreateFileW(setup.file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(MoveFileW(setup.file.c_str(), (setup.file.wstring() + L".moved").c_str()));
        EXPECT_FALSE(DeleteFileW(setup.file.c_str()));
        return true;
    });
    EXPECT_EQ(result.end, InstallResult::End::started) << result.error;

    const std::wstring folder = setup.dir.path().wstring();
    const std::wstring expected = L"\"" + setup.file.wstring() +
                                  L"\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- \"/LOG=" +
                                  folder + L"\\lm-update.log\"";
    EXPECT_EQ(standIn.started(1), std::vector<std::wstring>{expected});
}

TEST(Installer, StartsNothingWhenTheCheckSaysNoOrTheFileIsMissing) {
    SetupFile setup;
    StandIn standIn;
    EXPECT_EQ(install(setup.name(), [](const std::string&) { return false; }).end,
              InstallResult::End::cancelled);

    bool asked = false;
    const InstallResult missing = install(setup.dir.file(L"missing.exe"), [&](const std::string&) {
        asked = true;
        return true;
    });
    EXPECT_EQ(missing.end, InstallResult::End::failed);
    EXPECT_EQ(missing.error, "CreateFileW failed (2)");
    EXPECT_FALSE(asked);
    EXPECT_TRUE(standIn.started(1, 500ms).empty());
}
