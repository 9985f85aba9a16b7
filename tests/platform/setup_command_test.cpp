// The setup program's command line: the silent arguments in their order and quoting that
// survives folders with spaces and trailing backslashes.
#include <gtest/gtest.h>

#include "platform/setup_command.h"

using lumora::platform::commandLine;
using lumora::platform::setupArguments;

TEST(SetupCommand, SilentArgumentsAndTheLogBesideTheInstaller) {
    // The folder holds a space and non-ASCII letters, the two things most likely to break the log
    // path or the quoting.
    const std::wstring file = L"C:\\Users\\Анна Б\\AppData\\Lumora\\updates\\lm-update-1005.exe";
    const auto args = setupArguments(file);
    EXPECT_EQ(args, (std::vector<std::wstring>{
                        L"/VERYSILENT", L"/SUPPRESSMSGBOXES", L"/NORESTART", L"/SP-",
                        L"/LOG=C:\\Users\\Анна Б\\AppData\\Lumora\\updates\\lm-update.log"}));
    // Quotes go only round the parts with a space, and round the whole /LOG argument with its
    // switch, not just the path.
    EXPECT_EQ(commandLine(file, args),
              L"\"C:\\Users\\Анна Б\\AppData\\Lumora\\updates\\lm-update-1005.exe\" /VERYSILENT "
              L"/SUPPRESSMSGBOXES /NORESTART /SP- "
              L"\"/LOG=C:\\Users\\Анна Б\\AppData\\Lumora\\updates\\lm-update.log\"");
}

TEST(SetupCommand, QuotesAndBackslashesReadBackUnchanged) {
    struct Case {
        std::wstring arg, written;
    };
    // A backslash is doubled only where a quote follows: "a b\" gets a closing quote, so its last
    // backslash becomes two, while C:\x\y needs no quotes and stays as it is.
    const Case cases[] = {
        {L"plain", L"plain"},
        {L"", L"\"\""},
        {L"a b\\", L"\"a b\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\no space\\", L"\"C:\\no space\\\\\""},
        {L"C:\\x\\y", L"C:\\x\\y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commandLine(L"p", {c.arg}), L"p " + c.written);
    }
}
