/*
 * Starts Explorer with the file selected, after converting the UTF-8 path to UTF-16, and reports
 * only whether the process started.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "platform/file_reveal.h"

namespace lumora::platform {

namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    // This first call just measures; with an explicit length no terminator is counted, so n is the
    // exact string size.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

}  // namespace

// Explorer parses its own command line: "/select," followed by the quoted path.
bool revealFile(const std::string& path, ProcessRunner& /*runner*/) {
    std::wstring command = L"explorer.exe /select,\"" + widen(path) + L"\"";
    // CreateProcessW may write into its command line, so it gets a mutable, terminated copy.
    std::vector<wchar_t> buffer(command.begin(), command.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    // Closing both handles leaves Explorer running and only drops our references.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace lumora::platform
