#pragma once
// Operations on the application's own main window that the device needs outside of its
// screens: bring it to the front when the local user must answer, and change its title
// while the specialist records. Standard C++ only, so the Win32 build can include it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumora::platform {

// The window class the host registers for its main window; the lookup on Windows finds
// the main window by this class together with the title "Lumora".
inline constexpr char kMainWindowClassName[] = "LumoraMainWindow";

class WindowOps {
public:
    virtual ~WindowOps() = default;
    // Finds the main window (the host's window titled "Lumora"); once found it is kept
    // for the life of the object, so later title changes do not lose it.
    virtual bool hasMainWindow() = 0;
    // Restores, raises and focuses the main window; true when it became the foreground
    // window. False without a main window.
    virtual bool bringAppToFront() = 0;
    // Sets the main window's title (UTF-8); does nothing without a main window.
    virtual void setWindowTitle(const std::string& title) = 0;

    static std::unique_ptr<WindowOps> create();
    // The window whose native handle (an HWND, an X11 window id) handle() gives; 0 while
    // the host has no window yet. Needs no lookup, so it finds any window class.
    static std::unique_ptr<WindowOps> forWindow(std::function<std::uintptr_t()> handle);
};

}  // namespace lumora::platform
