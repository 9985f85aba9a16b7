// The main window on X11: our own top-level window titled "Lumora", found through the
// window manager's client list (or the root's children without one), raised and focused
// through _NET_ACTIVE_WINDOW and directly.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/window_ops.h"
#include "platform/x11_error_trap.h"

namespace lumora::platform {
namespace {

// Works over its own display connection, closed by the destructor. Without an X server display_ is
// null; mainWindow() then finds nothing, so the other methods return before using the connection.
class X11WindowOps final : public WindowOps {
public:
    // handle: the window's id, or 0 while there is none; empty looks the window up.
    explicit X11WindowOps(std::function<std::uintptr_t()> handle = {})
        : display_(XOpenDisplay(nullptr)), handle_(std::move(handle)) {}
    ~X11WindowOps() override {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }

    bool hasMainWindow() override { return mainWindow().has_value(); }

    bool bringAppToFront() override {
        auto window = mainWindow();
        if (!window) {
            return false;
        }
        // The kept window may have been destroyed since it was found; the trap turns the resulting
        // X error into a false return. It is set after mainWindow() has returned, because that
        // call may set a trap of its own and each new trap resets the shared failure flag.
        X11ErrorTrap trap(display_);
        XMapRaised(display_, *window);  // also restores an iconified window
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = *window;
        e.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
        e.xclient.format = 32;
        e.xclient.data.l[0] = 1;  // a normal application asks
        e.xclient.data.l[1] = CurrentTime;
        // A window manager listens for this request on the root window, under these two event
        // masks, not on the window itself.
        XSendEvent(display_, DefaultRootWindow(display_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(display_, False);
        XWindowAttributes attrs{};
        // Focusing a window that is not viewable is an X error (BadMatch), which would also make
        // the result false.
        if (XGetWindowAttributes(display_, *window, &attrs) && attrs.map_state == IsViewable) {
            XSetInputFocus(display_, *window, RevertToParent, CurrentTime);
        }
        Window focus = 0;
        int revert = 0;
        // The result is read back from the server: true needs the focus on this very window, so
        // focus on a child of it counts as false.
        XGetInputFocus(display_, &focus, &revert);
        return !trap.failed() && focus == *window;
    }

    void setWindowTitle(const std::string& title) override {
        auto window = mainWindow();
        if (!window) {
            return;
        }
        // Ending the trap syncs the connection, which sends the buffered changes out and absorbs
        // the error if the window is gone.
        X11ErrorTrap trap(display_);
        const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
        const int length = static_cast<int>(title.size());
        XChangeProperty(display_, *window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        PropModeReplace, bytes, length);
        XChangeProperty(display_, *window, XA_WM_NAME, atom("UTF8_STRING"), 8, PropModeReplace,
                        bytes, length);
    }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    // Gives a property as text so that titles and numbers compare alike: bytes as they are, or the
    // first 32-bit value in decimal, so a process id of 4321 becomes "4321". A missing property or
    // another format gives nullopt. The read stops at 1024 four-byte units, 4096 bytes.
    std::optional<std::string> property(Window w, Atom name) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, w, name, 0, 1024, False, AnyPropertyType, &type, &format,
                               &count, &after, &data) != Success ||
            data == nullptr) {
            return std::nullopt;
        }
        std::optional<std::string> value;
        if (format == 8) {
            value = std::string(reinterpret_cast<char*>(data), count);
        } else if (format == 32 && count > 0) {
            // Xlib returns format 32 data as an array of long, even where long has 64 bits.
            value = std::to_string(*reinterpret_cast<long*>(data));
        }
        XFree(data);
        return value;
    }

    std::vector<Window> topLevels() {
        std::vector<Window> out;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Window root = DefaultRootWindow(display_);
        if (XGetWindowProperty(display_, root, atom("_NET_CLIENT_LIST"), 0, 4096, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success &&
            data != nullptr && format == 32) {
            const auto* ids = reinterpret_cast<const long*>(data);
            out.assign(ids, ids + count);
        }
        if (data != nullptr) {
            XFree(data);
        }
        // An empty client list leads here too, not just a missing one.
        if (out.empty()) {
            Window rootReturn = 0, parent = 0;
            Window* children = nullptr;
            unsigned int n = 0;
            if (XQueryTree(display_, root, &rootReturn, &parent, &children, &n) && children) {
                out.assign(children, children + n);
                XFree(children);
            }
        }
        return out;
    }

    // Kept once found; looked for again on each call until then.
    std::optional<Window> mainWindow() {
        if (found_ || display_ == nullptr) {
            return found_;
        }
        if (handle_) {
            // With a handle function the title lookup below is not tried, even while the function
            // gives 0.
            if (const std::uintptr_t id = handle_()) {
                found_ = static_cast<Window>(id);
            }
            return found_;
        }
        // A listed window can close before its properties are read; the trap lets the search go on
        // to the next one.
        X11ErrorTrap trap(display_);
        const std::string pid = std::to_string(getpid());
        for (Window w : topLevels()) {
            auto title = property(w, atom("_NET_WM_NAME"));
            if (!title) {
                title = property(w, XA_WM_NAME);
            }
            // The process id keeps out another program's window with the same title. An absent
            // title or id does not equal any string, so such a window is passed over.
            if (title == "Lumora" && property(w, atom("_NET_WM_PID")) == pid) {
                found_ = w;
                break;
            }
        }
        return found_;
    }

    Display* display_;
    std::function<std::uintptr_t()> handle_;
    std::optional<Window> found_;
};

}  // namespace

std::unique_ptr<WindowOps> WindowOps::create() {
    return std::make_unique<X11WindowOps>();
}

// The function is not called here but from mainWindow(), so what it refers to must stay valid
// until it has given a nonzero id.
std::unique_ptr<WindowOps> WindowOps::forWindow(std::function<std::uintptr_t()> handle) {
    return std::make_unique<X11WindowOps>(std::move(handle));
}

}  // namespace lumora::platform
