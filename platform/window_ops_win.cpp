// The host's main window on Windows: found by its class and the title "Lumora", then
// kept; raised above all others without staying topmost. Win32 only.
#include <windows.h>

#include "platform/win_text.h"
#include "platform/window_ops.h"

namespace lumora::platform {
namespace {

class WinWindowOps final : public WindowOps {
public:
    // find gives the window or nullptr; asked again on each call until it gives one.
    explicit WinWindowOps(std::function<HWND()> find) : find_(std::move(find)) {}

    bool hasMainWindow() override { return mainWindow() != nullptr; }

    bool bringAppToFront() override {
        HWND window = mainWindow();
        if (window == nullptr) {
            return false;
        }
        if (IsIconic(window)) {
            ShowWindow(window, SW_RESTORE);
        }
        const UINT flags = SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW;
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, flags);
        SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, flags);
        return SetForegroundWindow(window) != FALSE;
    }

    void setWindowTitle(const std::string& title) override {
        if (HWND window = mainWindow()) {
            SetWindowTextW(window, win::widen(title).c_str());
        }
    }

private:
    // Once found the handle is kept, so the recording title does not hide the window.
    HWND mainWindow() {
        if (window_ == nullptr) {
            window_ = find_();
        }
        return window_;
    }

    std::function<HWND()> find_;
    HWND window_ = nullptr;
};

}  // namespace

std::unique_ptr<WindowOps> WindowOps::create() {
    return std::make_unique<WinWindowOps>(
        [] { return FindWindowW(win::widen(kMainWindowClassName).c_str(), L"Lumora"); });
}

std::unique_ptr<WindowOps> WindowOps::forWindow(std::function<std::uintptr_t()> handle) {
    return std::make_unique<WinWindowOps>(
        [handle = std::move(handle)] { return reinterpret_cast<HWND>(handle()); });
}

}  // namespace lumora::platform
