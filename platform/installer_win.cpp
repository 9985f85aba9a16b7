// The setup program on Windows: started silently and left running on its own. Win32 only.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/installer.h"
#include "platform/win_text.h"

namespace lumora::platform {
namespace {

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::string failure(const char* what) {
    return std::string(what) + " failed (" + std::to_string(GetLastError()) + ")";
}

class WindowsInstaller final : public Installer {
public:
    std::string kind() const override { return "exe"; }

    void install(const std::string& file, const Confirm& confirm, Done done) override {
        const std::wstring path = win::widen(file);
        // Shared for reading only: nobody may write, rename or delete the file while the
        // check reads it and the setup program starts from it.
        HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (held == INVALID_HANDLE_VALUE) {
            done({InstallResult::End::failed, failure("CreateFileW")});
            return;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(held, &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            CloseHandle(held);
            done({InstallResult::End::failed, "the installer is not a plain file"});
            return;
        }
        if (!confirm()) {
            CloseHandle(held);
            done({InstallResult::End::cancelled, {}});
            return;
        }
        const std::wstring folder = path.substr(0, path.find_last_of(L"\\/"));
        std::wstring command = quoted(path);
        for (const std::wstring& arg :
             {std::wstring(L"/VERYSILENT"), std::wstring(L"/SUPPRESSMSGBOXES"),
              std::wstring(L"/NORESTART"), std::wstring(L"/SP-"),
              L"/LOG=" + folder + L"\\lm-update.log"}) {
            command += L" " + quoted(arg);
        }
        std::vector<wchar_t> buffer(command.begin(), command.end());
        buffer.push_back(L'\0');
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        const bool started =
            CreateProcessW(path.c_str(), buffer.data(), nullptr, nullptr, FALSE,
                           CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process);
        const std::string error = started ? std::string() : failure("CreateProcessW");
        CloseHandle(held);
        if (!started) {
            done({InstallResult::End::failed, error});
            return;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        done({InstallResult::End::started, {}});
    }
};

}  // namespace

std::unique_ptr<Installer> Installer::create() {
    return std::make_unique<WindowsInstaller>();
}

}  // namespace lumora::platform
