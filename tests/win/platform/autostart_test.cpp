// Starting at login through the user's Run and RunOnce keys, and the system the device names.
#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <optional>

#include "platform/autostart.h"
#include "platform/os_name.h"
#include "platform/win_text.h"

namespace {

using lumora::platform::Autostart;

std::optional<std::wstring> valueOf(const wchar_t* key) {
    wchar_t buffer[2048];
    DWORD bytes = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, key, L"Lumora", RRF_RT_REG_SZ, nullptr, buffer, &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(buffer);
}

std::vector<std::wstring> argumentsOf(const std::wstring& line) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out(argv, argv + count);
    LocalFree(argv);
    return out;
}

const wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunOnce[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

}  // namespace

TEST(Autostart, TheRunKeysHoldTheProgramAsWindowsReadsItBack) {
    const std::vector<std::string> command{"C:\\Program Files\\Lumora\\Lumora.exe", "--config",
                                           "C:\\Данные Анны\\"};
    auto autostart = Autostart::create(command);
    ASSERT_TRUE(autostart->setEnabled(false));
    autostart->disarmOnce();
    EXPECT_FALSE(autostart->enabled());

    // Once: RunOnce only, which Windows clears itself when it starts the program.
    ASSERT_TRUE(autostart->armOnce());
    ASSERT_TRUE(valueOf(kRunOnce));
    std::vector<std::wstring> expected;
    for (const auto& part : command) expected.push_back(lumora::platform::win::widen(part));
    EXPECT_EQ(argumentsOf(*valueOf(kRunOnce)), expected);
    EXPECT_FALSE(valueOf(kRun));
    autostart->disarmOnce();
    EXPECT_FALSE(valueOf(kRunOnce));

    // Every login: the Run key; a one-time start is then already there.
    ASSERT_TRUE(autostart->setEnabled(true));
    EXPECT_TRUE(autostart->enabled());
    EXPECT_EQ(argumentsOf(*valueOf(kRun)), expected);
    EXPECT_TRUE(autostart->armOnce());
    EXPECT_FALSE(valueOf(kRunOnce));
    ASSERT_TRUE(autostart->setEnabled(false));
    EXPECT_FALSE(valueOf(kRun));
}

TEST(OsName, AWindowsBuildNamesWindows) {
    EXPECT_STREQ(lumora::platform::osName(), "windows");
}
