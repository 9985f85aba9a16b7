// labels: platform device
// The real X11 window operations against a window of this process titled "Lumora".
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/window_ops.h"
#include "tests/platform/x11_test_display.h"

using lumora::platform::WindowOps;

namespace {

// An unmapped top-level window carrying a chosen title and process id, the two properties that the
// lookup tests vary.
class TestWindow {
public:
    TestWindow(Display* d, const std::string& title, long pid) : d_(d) {
        XSetWindowAttributes attrs{};
        // A window manager leaves such windows alone, so mapping and focus do not depend on one
        // running.
        attrs.override_redirect = True;
        w_ = XCreateWindow(d_, DefaultRootWindow(d_), 10, 10, 200, 100, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
        setUtf8("_NET_WM_NAME", title);
        const Atom pidAtom = XInternAtom(d_, "_NET_WM_PID", False);
        // Xlib takes format 32 data as an array of long even where long has 64 bits, which is why
        // pid is a long.
        XChangeProperty(d_, w_, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        // Xlib buffers requests; this round trip makes the window and its properties visible to
        // other connections before the constructor returns.
        XSync(d_, False);
    }
    ~TestWindow() {
        XDestroyWindow(d_, w_);
        XSync(d_, False);
    }
    Window id() const { return w_; }
    std::string title() {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, so 1024 reads up to 4096 bytes. For 8-bit data n
        // is the number of bytes.
        XGetWindowProperty(d_, w_, XInternAtom(d_, "_NET_WM_NAME", False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &n, &after, &data);
        std::string out = data ? std::string(reinterpret_cast<char*>(data), n) : "";
        if (data)
            XFree(data);
        return out;
    }
    bool viewable() {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, w_, &a);
        // IsViewable also requires mapped ancestors; the parent is the root window, so this
        // window's own mapping decides.
        return a.map_state == IsViewable;
    }

private:
    void setUtf8(const char* prop, const std::string& value) {
        // Format 8 counts bytes, so the UTF-8 size is passed and not the number of characters.
        XChangeProperty(d_, w_, XInternAtom(d_, prop, False), XInternAtom(d_, "UTF8_STRING", False),
                        8, PropModeReplace, reinterpret_cast<const unsigned char*>(value.data()),
                        static_cast<int>(value.size()));
    }
    Display* d_;
    Window w_;
};

class X11WindowOpsTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display";
        }
        // The turn is taken before connecting, and only once a display is known to be configured.
        turn.emplace();
        display = lumora::testkit::openTestDisplay();
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when no display was opened.
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }
    // As a member it outlives TearDown, so the turn is given up only after the display is closed.
    std::optional<lumora::testkit::DisplayTurn> turn;
    Display* display = nullptr;
};

}  // namespace

TEST_F(X11WindowOpsTest, FindsOnlyOurOwnLumoraWindowAndLooksAgainUntilFound) {
    auto ops = WindowOps::create();
    // One window has the right title but a foreign process id, the other our id but a longer
    // title; neither match alone is enough.
    TestWindow stranger(display, "Lumora", getpid() + 100000);
    TestWindow other(display, "Lumora settings", getpid());
    EXPECT_FALSE(ops->hasMainWindow());
    EXPECT_FALSE(ops->bringAppToFront());
    ops->setWindowTitle("ignored");  // no window: nothing happens
    EXPECT_EQ(stranger.title(), "Lumora");

    TestWindow main(display, "Lumora", getpid());
    // The same object failed to find a window above, so a failed lookup must not be remembered.
    EXPECT_TRUE(ops->hasMainWindow());
}

TEST_F(X11WindowOpsTest, TitleChangesKeepTheWindowAndRaiseMapsAndFocusesIt) {
    TestWindow main(display, "Lumora", getpid());
    auto ops = WindowOps::create();
    ops->setWindowTitle("Lumora — идёт запись экрана");
    EXPECT_EQ(main.title(), "Lumora — идёт запись экрана");
    ops->setWindowTitle("Lumora");
    EXPECT_EQ(main.title(), "Lumora");

    // The window is not mapped yet (as if minimised): raising shows and focuses it.
    EXPECT_FALSE(main.viewable());
    EXPECT_TRUE(ops->bringAppToFront());
    EXPECT_TRUE(main.viewable());
    Window focus = 0;
    int revert = 0;
    // The focus is read over the test's own connection, so the request must have reached the
    // server by the time bringAppToFront() returns.
    XGetInputFocus(display, &focus, &revert);
    EXPECT_EQ(focus, main.id());
}

// The host hands in its own window, whatever its title or class: no lookup.
TEST_F(X11WindowOpsTest, AWindowGivenByItsHandleIsTheMainWindowOnceThereIsOne) {
    // Neither the title nor the process id would pass the lookup, so only the handle can lead to
    // this window.
    TestWindow main(display, "anything", getpid() + 100000);
    std::uintptr_t handle = 0;
    // Zero means there is no window yet. The handle is asked for again later, so the value set
    // below takes effect.
    auto ops = WindowOps::forWindow([&] { return handle; });
    EXPECT_FALSE(ops->hasMainWindow());
    handle = main.id();
    EXPECT_TRUE(ops->hasMainWindow());
    ops->setWindowTitle("Lumora — идёт запись экрана");
    EXPECT_EQ(main.title(), "Lumora — идёт запись экрана");
    EXPECT_TRUE(ops->bringAppToFront());
    EXPECT_TRUE(main.viewable());
}
