// Lock, sign-out and restart, Task Manager and Settings on Windows. shutdown.exe runs to
// its end on a worker thread (it may take up to its time limit), and its answer comes
// back on the main thread. Win32 only.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/background_call.h"
#include "platform/system_actions.h"
#include "platform/text_trim.h"
#include "platform/win_text.h"

namespace lumora::platform {
namespace {

constexpr DWORD kShutdownWaitMs = 30000;

std::string failed(const char* what) {
    return std::string("Не удалось запустить ") + what + " (код " + std::to_string(GetLastError()) +
           ")";
}

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE* out() { return &h_; }
    void reset() {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) {
            CloseHandle(h_);
        }
        h_ = nullptr;
    }

private:
    HANDLE h_;
};

// Appends what the pipe holds right now, without waiting for more.
void drain(HANDLE pipe, std::string& output) {
    char buffer[4096];
    DWORD available = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        DWORD got = 0;
        const DWORD want = available < sizeof buffer ? available : DWORD{sizeof buffer};
        if (!ReadFile(pipe, buffer, want, &got, nullptr) || got == 0) {
            return;
        }
        output.append(buffer, got);
    }
}

// Runs shutdown.exe with args, no window, and judges it: exit code 0 is success;
// otherwise its standard output (console code page) trimmed, or its exit code.
SystemActions::Outcome runShutdown(const std::wstring& args) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle readEnd, writeEnd;
    if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0) ||
        !SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
        return failed("shutdown.exe");
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = nullptr;  // only standard output is shown
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring commandLine = L"shutdown.exe " + args;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
        return failed("shutdown.exe");
    }
    Handle processHandle(process.hProcess), threadHandle(process.hThread);
    writeEnd.reset();  // the child holds the only write end now, so reads end with it

    // Polled rather than read to its end: a blocking read would wait as long as the child
    // keeps its end open, so a hung shutdown.exe would never meet the time limit.
    std::string output;
    const ULONGLONG deadline = GetTickCount64() + kShutdownWaitMs;
    for (;;) {
        const DWORD waited = WaitForSingleObject(processHandle.get(), 20);
        drain(readEnd.get(), output);
        if (waited == WAIT_OBJECT_0) {
            break;
        }
        if (waited != WAIT_TIMEOUT || GetTickCount64() >= deadline) {
            TerminateProcess(processHandle.get(), 1);
            return std::string("shutdown.exe не завершился вовремя");
        }
    }
    DWORD code = 1;
    GetExitCodeProcess(processHandle.get(), &code);
    if (code == 0) {
        return std::nullopt;
    }
    const std::string said = trimmed(win::narrow(win::widen(output, GetOEMCP())));
    if (!said.empty()) {
        return said;
    }
    return "shutdown.exe завершился с кодом " + std::to_string(code);
}

bool startDetached(const wchar_t* program, const wchar_t* args) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = program;
    info.lpParameters = args;
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != FALSE;
}

class WinSystemActions final : public SystemActions {
public:
    void lock(Done done) override {
        done(LockWorkStation() ? Outcome{} : Outcome{failed("LockWorkStation")});
    }
    void signOut(Done done) override {
        runInBackground([] { return runShutdown(L"/l"); }, std::move(done));
    }
    void reboot(Done done) override {
        runInBackground([] { return runShutdown(L"/r /f /t 0"); }, std::move(done));
    }
    void taskManager(Done done) override {
        // ShellExecute rather than CreateProcess: Task Manager may ask for elevation.
        done(startDetached(L"taskmgr.exe", nullptr) ? Outcome{} : Outcome{failed("taskmgr.exe")});
    }
    void openSettings(Done done) override {
        done(startDetached(L"explorer.exe", L"ms-settings:") ? Outcome{}
                                                             : Outcome{failed("explorer.exe")});
    }
};

}  // namespace

std::unique_ptr<SystemActions> SystemActions::create(ProcessRunner&) {
    return std::make_unique<WinSystemActions>();
}

}  // namespace lumora::platform
