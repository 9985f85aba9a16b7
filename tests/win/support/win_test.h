#pragma once
// What the Windows tests share: a temporary folder of their own, and the stand-in program
// (tests/win/helper) that takes the place of the programs the units start and says how it
// was started. Win32 and standard C++ only.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lumora::platform {
class ProcessRunner;
}

namespace lumora::wintest {

// For the units' factories that take a runner: on Windows they start their programs
// themselves and never touch it (the real runner's type needs Qt).
platform::ProcessRunner& unusedRunner();

// A UTF-8 path as the units take it, as a path.
std::filesystem::path pathOf(const std::string& utf8);

// The folder of this test program, where the stand-ins lie under their programs' names.
std::filesystem::path programFolder();

// A fresh folder under the temporary path; removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::wstring& name = L"lumora test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // path / name as UTF-8, the units' path form.
    std::string file(const std::wstring& name) const;

private:
    std::filesystem::path path_;
};

// Makes every stand-in this process starts from now on write say to its standard output
// (in the OEM code page, as a console program does), end with exitCode and note its
// command line. Programs started by CreateProcess find the stand-ins beside the test;
// ShellExecute looks in system32 first, where scripts/test-win puts one as taskmgr.exe.
class StandIn {
public:
    explicit StandIn(const std::string& say = {}, int exitCode = 0);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    // The command lines the stand-ins were started with, in order, once there are count of
    // them (or what there is after wait).
    std::vector<std::wstring> started(std::size_t count,
                                      std::chrono::milliseconds wait = std::chrono::seconds(20));

private:
    TempFolder folder_;
    std::filesystem::path log_;
};

// Runs the answers of the platform's background calls started so far, on this thread,
// after their work has ended (the program's main thread does this through Qt).
void finishBackgroundCalls();

// A child process started with a pipe on its standard output; ended when still running
// at the end of the test.
class Child {
public:
    explicit Child(const std::wstring& commandLine);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return process_ != nullptr; }
    // Reads standard output up to and including the next line end; empty at its end.
    std::string readLine();
    // True when it ended within wait.
    bool ended(std::chrono::milliseconds wait);
    DWORD exitCode();

private:
    HANDLE process_ = nullptr;
    HANDLE output_ = nullptr;
};

}  // namespace lumora::wintest
