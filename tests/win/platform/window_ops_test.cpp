// The main window's operations on real windows (wine's X11 driver on the test display):
// found by its class and title and kept, restored without staying on top, retitled in
// Cyrillic.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/window_ops.h"

using lumora::platform::WindowOps;

namespace {

// Lets the window manager side settle: handles what is queued for a moment.
void settle() {
    const ULONGLONG until = GetTickCount64() + 200;
    MSG msg;
    while (GetTickCount64() < until) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

class Window {
public:
    Window(const wchar_t* className, const wchar_t* title) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = className;
        RegisterClassW(&wc);
        hwnd_ = CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr,
                                nullptr, wc.hInstance, nullptr);
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        settle();
    }
    ~Window() { DestroyWindow(hwnd_); }
    HWND handle() const { return hwnd_; }
    std::wstring title() const {
        wchar_t text[256] = {};
        GetWindowTextW(hwnd_, text, 256);
        return text;
    }

private:
    HWND hwnd_ = nullptr;
};

}  // namespace

TEST(WindowOps, FindsTheMainWindowByClassAndTitleAndKeepsItWhenRetitled) {
    Window other(L"SomeoneElsesWindow", L"Lumora");
    EXPECT_FALSE(WindowOps::create()->hasMainWindow());

    Window main(L"LumoraMainWindow", L"Lumora");
    auto ops = WindowOps::create();
    ASSERT_TRUE(ops->hasMainWindow());
    ops->setWindowTitle("Lumora — идёт запись");
    EXPECT_EQ(main.title(), L"Lumora — идёт запись");
    EXPECT_TRUE(ops->hasMainWindow());
    EXPECT_FALSE(WindowOps::create()->hasMainWindow());  // a new lookup would miss it now
    ops->setWindowTitle("Lumora");
    EXPECT_EQ(main.title(), L"Lumora");
}

TEST(WindowOps, BringsAMinimisedWindowBackWithoutLeavingItOnTop) {
    Window main(L"LumoraMainWindow", L"Lumora");
    ShowWindow(main.handle(), SW_MINIMIZE);
    settle();
    ASSERT_TRUE(IsIconic(main.handle()));

    const bool front = WindowOps::create()->bringAppToFront();
    settle();
    EXPECT_FALSE(IsIconic(main.handle()));
    EXPECT_TRUE(IsWindowVisible(main.handle()));
    EXPECT_EQ(GetWindowLongW(main.handle(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(front, GetForegroundWindow() == main.handle());
}

TEST(WindowOps, AWindowGivenByItsHandleOnceTheHostHasOne) {
    HWND given = nullptr;
    auto ops = WindowOps::forWindow([&] { return reinterpret_cast<std::uintptr_t>(given); });
    EXPECT_FALSE(ops->hasMainWindow());
    EXPECT_FALSE(ops->bringAppToFront());
    Window any(L"AnyClass", L"Окно");
    given = any.handle();
    ASSERT_TRUE(ops->hasMainWindow());
    ops->setWindowTitle("Запись");
    EXPECT_EQ(any.title(), L"Запись");
}
