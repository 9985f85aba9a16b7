// The setup program's quoting read back by Windows' own command-line parser.
#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include "platform/setup_command.h"

using lumora::platform::commandLine;

TEST(SetupCommand, CommandLineToArgvWReadsEveryArgumentBack) {
    const std::vector<std::wstring> arguments{
        L"plain",         L"",          L"a b\\",          L"say \"hi\"", L"C:\\no space\\",
        L"\\\\server\\x", L"tab\there", L"\\\"quoted\\\"", L"Анна Б\\",
    };
    const std::wstring file = L"C:\\Users\\Анна Б\\lm-update-1005.exe";
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine(file, arguments).c_str(), &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::wstring> read(argv, argv + count);
    LocalFree(argv);
    std::vector<std::wstring> expected{file};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(read, expected);
}
