// The Windows tests' second program. Started as "lock PATH HOLD_MS TEXT" it takes the
// lock on PATH, says "held" and what it read, holds it HOLD_MS and leaves TEXT in the
// file. Started under any other name (shutdown.exe, taskmgr.exe, explorer.exe, a setup
// program) it stands in for that program: it notes its command line in
// LUMORA_STANDIN_LOG, writes LUMORA_STANDIN_SAY in the OEM code page and ends with
// LUMORA_STANDIN_EXIT.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/file_lock.h"
#include "platform/win_text.h"

using lumora::platform::FileLock;
namespace win = lumora::platform::win;

namespace {

std::wstring environment(const wchar_t* name) {
    wchar_t value[4096] = {};
    const DWORD n = GetEnvironmentVariableW(name, value, 4096);
    return n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring();
}

int holdLock(const std::string& path, int holdMs, const std::string& text) {
    std::error_code error;
    auto lock = FileLock::acquire(path, error);
    if (!lock) {
        std::printf("failed %d\n", error.value());
        return 1;
    }
    const auto content = lock->readAll(error);
    std::printf("held %s\n", content ? content->c_str() : "?");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(holdMs));
    return lock->replaceContent(text, error) ? 0 : 2;
}

int standIn() {
    const std::wstring log = environment(L"LUMORA_STANDIN_LOG");
    if (!log.empty()) {
        std::ofstream(std::filesystem::path(log), std::ios::app | std::ios::binary)
            << win::narrow(GetCommandLineW()) << '\n';
    }
    const std::wstring say = environment(L"LUMORA_STANDIN_SAY");
    if (!say.empty()) {
        const int n = WideCharToMultiByte(CP_OEMCP, 0, say.data(), static_cast<int>(say.size()),
                                          nullptr, 0, nullptr, nullptr);
        std::string oem(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_OEMCP, 0, say.data(), static_cast<int>(say.size()), oem.data(), n,
                            nullptr, nullptr);
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), oem.data(), static_cast<DWORD>(oem.size()),
                  &written, nullptr);
    }
    return _wtoi(environment(L"LUMORA_STANDIN_EXIT").c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in \n alone, as the tests read them
    if (argc == 5 && std::wstring(argv[1]) == L"lock") {
        return holdLock(win::narrow(argv[2]), _wtoi(argv[3]), win::narrow(argv[4]));
    }
    return standIn();
}
