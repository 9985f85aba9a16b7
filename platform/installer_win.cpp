// The setup program on Windows: started silently and left running on its own. Win32 only.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/installer.h"
#include "platform/setup_command.h"
#include "platform/win_text.h"

namespace lumora::platform {
namespace {

std::string failure(const char* what) {
    return std::string(what) + " failed (" + std::to_string(GetLastError()) + ")";
}

class WindowsInstaller final : public Installer {
public:
    std::string kind() const override { return "exe"; }

    void install(const std::string& file, const Confirm& confirm, Done done) override {
        std::wstring path = win::widen(file);
        // The log path is the folder, a backslash and the name: one separator throughout.
        std::replace(path.begin(), path.end(), L'/', L'\\');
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
        // Held against writes, renames and deletes: its name is as good as the handle.
        if (!confirm(file)) {
            CloseHandle(held);
            done({InstallResult::End::cancelled, {}});
            return;
        }
        const std::wstring command = commandLine(path, setupArguments(path));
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
