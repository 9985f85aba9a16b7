// labels: platform
// The real XTest sink against the test display, checked by a small X client window that
// records what it receives.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/input_sink.h"
#include "platform/physical_key.h"
#include "platform/screen_metrics.h"
#include "tests/platform/x11_test_display.h"

using lumora::platform::InputRecord;
using lumora::platform::InputSink;

namespace {

// One received event, flattened. Positions are in root coordinates and stay 0 for keys; sym and
// code stay empty for pointer events. state is X's mask from just before the event, so a button's
// own press does not show it held.
struct Seen {
    int type;
    int x = 0, y = 0;
    unsigned int button = 0;
    unsigned int state = 0;
    KeySym sym = NoSymbol;
    unsigned int code = 0;
};

// A full-screen window with the input focus that keeps every pointer and key event.
class Recorder {
public:
    // Override-redirect keeps a window manager from moving or framing the window, so it covers the
    // screen from 0,0. If the display does not open, the constructor stops early and only ok() and
    // the destructor may be used.
    Recorder() : display_(lumora::testkit::openTestDisplay()) {
        if (display_ == nullptr) {
            return;
        }
        const int screen = DefaultScreen(display_);
        width = DisplayWidth(display_, screen);
        height = DisplayHeight(display_, screen);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                           KeyReleaseMask | StructureNotifyMask;
        window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWEventMask, &attrs);
        XMapRaised(display_, window_);
        waitFor([](const XEvent& e) { return e.type == MapNotify; });
        // X answers BadMatch when focus is given to a window that is not viewable yet, hence the
        // wait for MapNotify first. What was recorded during that wait is dropped, so tests start
        // from an empty list.
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        seen.clear();
    }
    ~Recorder() {
        if (display_ != nullptr) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_; }

    // Reads events until pred accepts one or the time passes; true when it did.
    bool waitFor(const std::function<bool(const XEvent&)>& pred,
                 std::chrono::milliseconds within = std::chrono::seconds(1)) {
        // Events are kept before pred sees them, so rejected ones are recorded too, and those
        // behind an accepted one stay queued for the next call. The socket is polled only once
        // Xlib's own queue is empty, as events already read into it would not wake poll; 20 ms
        // slices let the deadline be noticed.
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(display_) > 0) {
                XEvent e;
                XNextEvent(display_, &e);
                keep(e);
                if (pred(e)) {
                    return true;
                }
            }
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            poll(&p, 1, 20);
        }
        return false;
    }
    // Collects until no event arrived for a short while.
    void settle() {
        // The 150 ms start anew with each event, so this returns after that long a silence,
        // however many events came before. Tests call it after sending and before looking at seen.
        XSync(display_, False);
        while (waitFor([](const XEvent&) { return true; }, std::chrono::milliseconds(150))) {
        }
    }
    std::pair<int, int> pointer() {
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(display_, window_, &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }
    // The characters of the key presses seen, modifiers left out.
    std::u32string typed() const {
        // A Unicode keysym is 0x01000000 plus the code point: 0x0101F600 masks down to U+1F600.
        // Keysyms below 0x100 equal their Latin-1 character, Return becomes a newline, and what
        // fits none of these shows as a question mark.
        std::u32string out;
        for (const auto& s : seen) {
            if (s.type != KeyPress || IsModifierKey(s.sym)) {
                continue;
            }
            if (s.sym == XK_Return) {
                out += U'\n';
            } else if ((s.sym & 0xff000000) == 0x01000000) {
                out += static_cast<char32_t>(s.sym & 0x00ffffff);
            } else if (s.sym < 0x100) {
                out += static_cast<char32_t>(s.sym);
            } else {
                out += U'?';
            }
        }
        return out;
    }

    int width = 0, height = 0;
    std::vector<Seen> seen;

private:
    void keep(XEvent& e) {
        switch (e.type) {
            case MappingNotify:
                // Xlib caches the keyboard mapping. Without the refresh, a key whose symbols were
                // just changed would be translated below with its old ones.
                XRefreshKeyboardMapping(&e.xmapping);
                break;
            case ButtonPress:
            case ButtonRelease:
                seen.push_back({e.type, e.xbutton.x_root, e.xbutton.y_root, e.xbutton.button,
                                e.xbutton.state});
                break;
            case MotionNotify:
                seen.push_back({e.type, e.xmotion.x_root, e.xmotion.y_root, 0, e.xmotion.state});
                break;
            case KeyPress:
            case KeyRelease: {
                char buf[32];
                KeySym sym = NoSymbol;
                // The lookup applies the event's modifiers and group, so the same key gives "a" or
                // "A" depending on Shift. The text in buf is not used.
                XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
                seen.push_back({e.type, 0, 0, 0, e.xkey.state, sym, e.xkey.keycode});
                break;
            }
            default:
                break;
        }
    }

    Display* display_;
    Window window_ = 0;
};

constexpr std::uint32_t kAbs = InputRecord::kMouseMove | InputRecord::kAbsolute;

// A fraction of the screen becomes 0 to 65535: 0.25 is 16383.75, rounded to 16384, and 1.0 is
// 65535. The event flag joins the move in one record, so a press carries its own position; with 0
// the record only moves.
InputRecord at(double fx, double fy, std::uint32_t event, std::int32_t data = 0) {
    return InputRecord::mouse(static_cast<std::int32_t>(std::lround(fx * 65535)),
                              static_cast<std::int32_t>(std::lround(fy * 65535)), data,
                              kAbs | event);
}

// A key-down and a key-up for each UTF-16 unit. An emoji is two surrogates and so four records,
// with the first half's key-up between the halves: the sink has to join them across it.
std::vector<InputRecord> unicode(std::u16string_view units) {
    std::vector<InputRecord> out;
    for (char16_t u : units) {
        out.push_back(InputRecord::keyboard(0, u, InputRecord::kUnicode));
        out.push_back(InputRecord::keyboard(0, u, InputRecord::kUnicode | InputRecord::kKeyUp));
    }
    return out;
}

class XTestSink : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display";
        }
        // The turn comes before the recorder opens the display. Members are destroyed in reverse
        // order, so the sink goes first, then the recorder with its window, and the turn last.
        turn.emplace();
        recorder.emplace();
        ASSERT_TRUE(recorder->ok()) << "cannot open the X display";
        sink = InputSink::create();
    }
    // Expected pixel for a fraction of the screen: the edges map to the edge pixels.
    static int expected(double f, int extent) {
        // On a screen 1920 wide, 0.25 gives 0.25 * 1919 = 479.75, so pixel 480, and 1.0 gives
        // 1919. Multiplying by the full extent would put the right edge one pixel outside.
        return static_cast<int>(std::lround(f * (extent - 1)));
    }

    std::optional<lumora::testkit::DisplayTurn> turn;
    std::optional<Recorder> recorder;
    std::unique_ptr<InputSink> sink;
};

}  // namespace

TEST_F(XTestSink, ScreenMetricsReadTheDisplay) {
    const auto size = lumora::platform::ScreenMetrics::create()->primarySize();
    EXPECT_EQ(size.width, recorder->width);
    EXPECT_EQ(size.height, recorder->height);
}

// Each record both moves and acts on the button, so two records make the whole tap. The button
// list is compared as a whole: a doubled click or one at the old position fails.
TEST_F(XTestSink, TapMovesThePointerAndClicksThere) {
    ASSERT_EQ(
        sink->send({at(0.25, 0.5, InputRecord::kLeftDown), at(0.25, 0.5, InputRecord::kLeftUp)}),
        2u);
    recorder->settle();
    const int x = expected(0.25, recorder->width), y = expected(0.5, recorder->height);
    EXPECT_EQ(recorder->pointer(), std::make_pair(x, y));
    std::vector<std::tuple<int, int, int, unsigned int>> buttons;
    for (const auto& s : recorder->seen) {
        if (s.type == ButtonPress || s.type == ButtonRelease) {
            buttons.emplace_back(s.type, s.x, s.y, s.button);
        }
    }
    EXPECT_EQ(buttons, (std::vector<std::tuple<int, int, int, unsigned int>>{
                           {ButtonPress, x, y, 1}, {ButtonRelease, x, y, 1}}));
    // The corners of the range are the corner pixels.
    sink->send({at(1.0, 1.0, 0)});
    recorder->settle();
    EXPECT_EQ(recorder->pointer(), std::make_pair(recorder->width - 1, recorder->height - 1));
}

TEST_F(XTestSink, DragArrivesAsPressMovesWithButtonHeldAndRelease) {
    sink->send({at(0.1, 0.1, InputRecord::kLeftDown)});
    sink->send({at(0.2, 0.3, 0)});
    sink->send({at(0.4, 0.6, 0)});
    sink->send({at(0.4, 0.6, InputRecord::kLeftUp)});
    recorder->settle();
    std::vector<Seen> relevant;
    for (const auto& s : recorder->seen) {
        // Motion before the press has no Button1Mask and is left out, so the list must begin with
        // the press. The release record carries a move as well, which may or may not arrive as an
        // event of its own, so four entries are a minimum.
        if (s.type == ButtonPress || s.type == ButtonRelease ||
            (s.type == MotionNotify && (s.state & Button1Mask))) {
            relevant.push_back(s);
        }
    }
    ASSERT_GE(relevant.size(), 4u);
    EXPECT_EQ(relevant.front().type, ButtonPress);
    EXPECT_EQ(relevant.front().x, expected(0.1, recorder->width));
    EXPECT_EQ(relevant.back().type, ButtonRelease);
    EXPECT_EQ(relevant.back().x, expected(0.4, recorder->width));
    EXPECT_EQ(relevant.back().y, expected(0.6, recorder->height));
    bool passedMiddle = false;
    for (const auto& s : relevant) {
        passedMiddle |= s.type == MotionNotify && s.x == expected(0.2, recorder->width) &&
                        s.y == expected(0.3, recorder->height);
    }
    EXPECT_TRUE(passedMiddle);
}

TEST_F(XTestSink, WheelNotchesAreClicksOfButtonsFourAndFive) {
    // Three notches towards the user (content down), then one away.
    ASSERT_EQ(sink->send({at(0.5, 0.5, InputRecord::kWheel, -360)}), 1u);
    // A notch is 120 units: -360 makes three clicks of button 5 and 120 makes one of button 4.
    // send counts records, not clicks, so the record of three notches still returns 1.
    ASSERT_EQ(sink->send({at(0.5, 0.5, InputRecord::kWheel, 120)}), 1u);
    recorder->settle();
    std::vector<unsigned int> presses;
    for (const auto& s : recorder->seen) {
        if (s.type == ButtonPress) {
            presses.push_back(s.button);
        }
    }
    EXPECT_EQ(presses, (std::vector<unsigned int>{5, 5, 5, 4}));
}

TEST_F(XTestSink, CtrlAltDeleteGoesOutAsSixKeyEvents) {
    // The last argument holds the flags: 0 and 1 arrive as presses, 2 and 3 as releases. The keys
    // are let go in the reverse order of their pressing.
    const std::vector<InputRecord> records{
        InputRecord::keyboard(17, 0, 0), InputRecord::keyboard(18, 0, 0),
        InputRecord::keyboard(46, 0, 1), InputRecord::keyboard(46, 0, 3),
        InputRecord::keyboard(18, 0, 2), InputRecord::keyboard(17, 0, 2)};
    ASSERT_EQ(sink->send(records), 6u);
    recorder->settle();
    std::vector<std::pair<int, KeySym>> keys;
    for (const auto& s : recorder->seen) {
        if (s.type == KeyPress || s.type == KeyRelease) {
            keys.emplace_back(s.type, s.sym);
        }
    }
    // X reports Alt_L released as Meta_L on some layouts; the key codes are what count.
    ASSERT_EQ(keys.size(), 6u);
    EXPECT_EQ(keys[0], std::make_pair(KeyPress, KeySym(XK_Control_L)));
    EXPECT_EQ(keys[2], std::make_pair(KeyPress, KeySym(XK_Delete)));
    EXPECT_EQ(keys[3], std::make_pair(KeyRelease, KeySym(XK_Delete)));
    EXPECT_EQ(keys[5], std::make_pair(KeyRelease, KeySym(XK_Control_L)));
    EXPECT_EQ(keys[1].first, KeyPress);
    EXPECT_EQ(keys[4].first, KeyRelease);
    EXPECT_TRUE(keys[1].second == XK_Alt_L || keys[1].second == XK_Meta_L);
}

TEST_F(XTestSink, TypedLatinCyrillicAndEmojiArriveAsThoseCharacters) {
    const std::u16string text = u"Hi, Привет 😀!";
    // The text has 13 characters but 14 UTF-16 units, the emoji taking two, so 28 records go out.
    // The count must match in full, which means both halves of a pair are counted.
    const auto records = unicode(text);
    ASSERT_EQ(sink->send(records), records.size());
    recorder->settle();
    EXPECT_EQ(recorder->typed(), U"Hi, Привет 😀!");
    // Letters by virtual key follow the layout: Shift + A gives a capital.
    recorder->seen.clear();
    // These records lack the Unicode flag, so they name keys rather than characters. Shift itself
    // is a modifier that typed() leaves out, and key 13 arrives as Return, which it turns into a
    // newline.
    sink->send({InputRecord::keyboard(16, 0, 0), InputRecord::keyboard(65, 0, 0),
                InputRecord::keyboard(65, 0, 2), InputRecord::keyboard(16, 0, 2),
                InputRecord::keyboard(13, 0, 0), InputRecord::keyboard(13, 0, 2)});
    recorder->settle();
    EXPECT_EQ(recorder->typed(), U"A\n");
}

TEST_F(XTestSink, TextFollowsTheActiveLayoutAndKeysTheirPositions) {
    Display* d = recorder->display();
    // Taken before the layout changes, as a fixed key position to compare the later press with.
    const KeyCode cKey = XKeysymToKeycode(d, XK_c);
    ASSERT_EQ(std::system("setxkbmap -layout us,ru"), 0);
    // Groups count from 0, so 1 is the second layout of "us,ru". The sync makes sure the server
    // has switched before the sink sends.
    XkbLockGroup(d, XkbUseCoreKbd, 1);  // Russian active
    XSync(d, False);
    const auto records = unicode(u"Hi Привет");
    EXPECT_EQ(sink->send(records), records.size());
    // Ctrl+C by virtual key presses the key that carries "c" in the Latin group, not a
    // borrowed key typing a Latin c.
    sink->send({InputRecord::keyboard(17, 0, 0), InputRecord::keyboard('C', 0, 0),
                InputRecord::keyboard('C', 0, 2), InputRecord::keyboard(17, 0, 2)});
    // Events are translated when they are read, so they must be collected before the layout is put
    // back. The restoring in turn comes before the assertion that can leave the test early.
    recorder->settle();
    XkbLockGroup(d, XkbUseCoreKbd, 0);
    std::system("setxkbmap -layout us");
    XSync(d, False);
    // The text is 9 characters long; the C press of Ctrl+C adds one more, which the cut leaves
    // out.
    EXPECT_EQ(recorder->typed().substr(0, 9), U"Hi Привет");
    const Seen& last = recorder->seen.back();  // Ctrl's release; the C press is before
    // Searching from the end finds the latest press that is not a modifier, which is the C. Ctrl
    // went down before it, so its state must show ControlMask.
    const auto press =
        std::find_if(recorder->seen.rbegin(), recorder->seen.rend(),
                     [](const Seen& e) { return e.type == KeyPress && !IsModifierKey(e.sym); });
    ASSERT_NE(press, recorder->seen.rend());
    EXPECT_EQ(press->code, cKey);
    EXPECT_TRUE(press->state & ControlMask);
    EXPECT_EQ(last.type, KeyRelease);
}

TEST_F(XTestSink, RecordsItCannotInsertAreNotCounted) {
    // An unknown virtual key and a lone low surrogate.
    EXPECT_EQ(sink->send({InputRecord::keyboard(255, 0, 0),
                          InputRecord::keyboard(0, 0xDC00, InputRecord::kUnicode),
                          InputRecord::keyboard(0, 'x', InputRecord::kUnicode)}),
              1u);
}

namespace {

// The symbols the core keyboard mapping gives keycode kc, NoSymbol entries left out.
std::vector<KeySym> symbolsOf(Display* d, KeyCode kc) {
    int perKey = 0;
    KeySym* syms = XGetKeyboardMapping(d, kc, 1, &perKey);
    std::vector<KeySym> out;
    for (int i = 0; i < perKey; ++i) {
        if (syms[i] != NoSymbol) {
            out.push_back(syms[i]);
        }
    }
    XFree(syms);
    return out;
}

}  // namespace

// Characters without a key are typed by putting their keysym on a spare keycode for a while. The
// test takes one such keycode away from the sink, then makes it need more than are left.
TEST_F(XTestSink, AKeycodeThatALayoutChangeGaveARealKeyIsNeverBorrowedOrClearedAgain) {
    Display* d = recorder->display();
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    const KeySym grin = 0x0101F600;  // the Unicode keysym of U+1F600
    sink->send(unicode(u"😀"));
    recorder->settle();
    KeyCode borrowed = 0;
    int spares = 0;
    // The emoji's symbol is still in the mapping after it was typed, which gives its keycode away.
    // Keycodes with no symbols are counted as spares in the same pass.
    for (int kc = minCode; kc <= maxCode; ++kc) {
        const auto syms = symbolsOf(d, static_cast<KeyCode>(kc));
        spares += syms.empty() ? 1 : 0;
        if (!syms.empty() && syms.front() == grin) {
            borrowed = static_cast<KeyCode>(kc);
        }
    }
    ASSERT_NE(borrowed, 0);

    // The local user loads a layout that puts a real key on that keycode.
    KeySym real[2] = {XK_F20, XK_F20};
    XChangeKeyboardMapping(d, borrowed, 2, real, 1);
    XSync(d, False);

    // Enough new characters to go round every spare keycode, then the sink goes away:
    // the real key must survive both.
    std::u16string many;
    // This makes spares + 2 characters: with 10 spares, U+4E00 to U+4E0B. That is more than the
    // spare keycodes, so the sink has to use some twice and would come round to the lost one if it
    // still took it for its own.
    for (int i = 0; i <= spares + 1; ++i) {
        many += static_cast<char16_t>(0x4E00 + i);
    }
    const auto records = unicode(many);
    EXPECT_EQ(sink->send(records), records.size());  // its own keycodes are reused
    // Destroying the sink is what makes it clear its keycodes, so the mapping is examined only
    // after this.
    sink.reset();
    recorder->settle();
    int leftBehind = 0;
    for (int kc = minCode; kc <= maxCode; ++kc) {
        const auto syms = symbolsOf(d, static_cast<KeyCode>(kc));
        // Counts keycodes whose first symbol is a Unicode keysym. The display's own layout must
        // have none of these, or they would be counted as left behind.
        leftBehind += !syms.empty() && (syms.front() & 0xff000000) == 0x01000000 ? 1 : 0;
    }
    EXPECT_EQ(leftBehind, 0);  // and given back
    const auto after = symbolsOf(d, borrowed);
    // all_of is true for an empty list, so a cleared key would pass the next check without this
    // one.
    EXPECT_FALSE(after.empty());
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](KeySym s) { return s == XK_F20; }));

    // Makes the keycode spare again for later tests on this display. The checks since the key was
    // planted do not end the test on failure, so this is still reached.
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(d, borrowed, 2, none, 1);
    XSync(d, False);
}

TEST_F(XTestSink, EveryUsLetterAndDigitKeyIsFoundByItsPlaceWhateverTheLayout) {
    Display* d = recorder->display();
    ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
    XSync(d, False);
    for (char c : std::string("abcdefghijklmnopqrstuvwxyz0123456789")) {
        const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(std::string(1, c).c_str()));
        EXPECT_EQ(lumora::platform::usLatinOfKey(code, 0), c) << c;
    }
    // With Russian first the letter keys carry Cyrillic; their places still tell. A new
    // connection reads the new key map.
    ASSERT_EQ(std::system("setxkbmap -layout ru,us"), 0);
    Display* ru = XOpenDisplay(nullptr);
    ASSERT_NE(ru, nullptr);
    EXPECT_EQ(lumora::platform::usLatinOfKey(XKeysymToKeycode(ru, XK_Cyrillic_es), 0), 'c');
    EXPECT_EQ(lumora::platform::usLatinOfKey(XKeysymToKeycode(ru, XK_Cyrillic_ef), 0), 'a');
    EXPECT_FALSE(lumora::platform::usLatinOfKey(XKeysymToKeycode(ru, XK_Return), 0));
    XCloseDisplay(ru);
    std::system("setxkbmap -layout us");
    XSync(d, False);
}
