#include <windows.h>

#include "platform/autostart.h"
#include "platform/setup_command.h"
#include "platform/win_text.h"

namespace lumora::platform {
namespace {

const wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Windows deletes a RunOnce value itself before it starts the program.
const wchar_t kRunOnce[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const wchar_t kValue[] = L"Lumora";

// The program and its arguments quoted as CommandLineToArgvW reads them back.
std::wstring runLine(const std::vector<std::string>& command) {
    if (command.empty()) {
        return {};
    }
    std::vector<std::wstring> arguments;
    for (auto it = command.begin() + 1; it != command.end(); ++it) {
        arguments.push_back(win::widen(*it));
    }
    return commandLine(win::widen(command.front()), arguments);
}

class RunKeyAutostart final : public Autostart {
public:
    explicit RunKeyAutostart(const std::vector<std::string>& command) : line_(runLine(command)) {}

    bool enabled() const override {
        return RegGetValueW(HKEY_CURRENT_USER, kRun, kValue, RRF_RT_REG_SZ, nullptr, nullptr,
                            nullptr) == ERROR_SUCCESS;
    }
    bool setEnabled(bool on) override { return on ? set(kRun) : remove(kRun); }
    bool armOnce() override { return enabled() || set(kRunOnce); }
    void disarmOnce() override { remove(kRunOnce); }

private:
    bool set(const wchar_t* key) const {
        const auto bytes = static_cast<DWORD>((line_.size() + 1) * sizeof(wchar_t));
        return RegSetKeyValueW(HKEY_CURRENT_USER, key, kValue, REG_SZ, line_.c_str(), bytes) ==
               ERROR_SUCCESS;
    }
    static bool remove(const wchar_t* key) {
        const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key, kValue);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }

    std::wstring line_;
};

}  // namespace

std::unique_ptr<Autostart> Autostart::create(const std::vector<std::string>& command) {
    return std::make_unique<RunKeyAutostart>(command);
}

}  // namespace lumora::platform
