#include "tests/win/support/win_test.h"

#include <atomic>
#include <cstddef>
#include <fstream>
#include <thread>

#include "platform/win_text.h"

namespace lumora::wintest {

namespace fs = std::filesystem;
using platform::win::narrow;
using platform::win::widen;

platform::ProcessRunner& unusedRunner() {
    alignas(std::max_align_t) static unsigned char never[64];
    return *reinterpret_cast<platform::ProcessRunner*>(never);
}

fs::path pathOf(const std::string& utf8) {
    return fs::path(widen(utf8));
}

fs::path programFolder() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path();
}

TempFolder::TempFolder(const std::wstring& name) {
    // The process id keeps test processes that run side by side apart, the count the
    // folders of one process.
    static std::atomic<int> made{0};
    path_ = fs::temp_directory_path() /
            (name + L" " + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++made));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempFolder::file(const std::wstring& name) const {
    return narrow((path_ / name).wstring());
}

StandIn::StandIn(const std::string& say, int exitCode)
    : folder_(L"lumora stand-in"), log_(folder_.path() / L"started.txt") {
    SetEnvironmentVariableW(L"LUMORA_STANDIN_LOG", log_.c_str());
    SetEnvironmentVariableW(L"LUMORA_STANDIN_SAY", widen(say).c_str());
    SetEnvironmentVariableW(L"LUMORA_STANDIN_EXIT", std::to_wstring(exitCode).c_str());
}

StandIn::~StandIn() {
    for (const wchar_t* name :
         {L"LUMORA_STANDIN_LOG", L"LUMORA_STANDIN_SAY", L"LUMORA_STANDIN_EXIT"}) {
        SetEnvironmentVariableW(name, nullptr);
    }
}

std::vector<std::wstring> StandIn::started(std::size_t count, std::chrono::milliseconds wait) {
    std::vector<std::wstring> lines;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        lines.clear();
        std::ifstream in(log_, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(widen(line));
        }
        if (lines.size() >= count || std::chrono::steady_clock::now() >= until) {
            return lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Child::Child(const std::wstring& commandLine) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&output_, &writeEnd, &inherit, 0)) {
        return;
    }
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = commandLine;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        process_ = process.hProcess;
    }
    CloseHandle(writeEnd);
}

Child::~Child() {
    if (process_ != nullptr) {
        if (!ended(std::chrono::milliseconds(0))) {
            TerminateProcess(process_, 1);
        }
        CloseHandle(process_);
    }
    if (output_ != nullptr) {
        CloseHandle(output_);
    }
}

std::string Child::readLine() {
    std::string line;
    char c = 0;
    DWORD n = 0;
    while (ReadFile(output_, &c, 1, &n, nullptr) && n == 1) {
        line.push_back(c);
        if (c == '\n') {
            break;
        }
    }
    return line;
}

bool Child::ended(std::chrono::milliseconds wait) {
    return WaitForSingleObject(process_, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
}

DWORD Child::exitCode() {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

}  // namespace lumora::wintest
