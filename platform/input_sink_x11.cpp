// XTest injection of the INPUT-style records: absolute mouse records land on the pixel of
// the screen they address, wheel notches become clicks of buttons 4 and 5, virtual keys
// become keysyms, and Unicode units become characters, typed through a spare keycode
// when the layout has no key for them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>

#include "core/log.h"
#include "platform/input_mapping.h"
#include "platform/input_sink_linux.h"
#include "platform/x11_error_trap.h"

namespace lumora::platform {
namespace {

class X11InputSink final : public InputSink {
public:
    explicit X11InputSink(Display* display) : display_(display) { loadKeymap(); }
    X11InputSink(const X11InputSink&) = delete;
    X11InputSink& operator=(const X11InputSink&) = delete;

    ~X11InputSink() override {
        // Give the borrowed keycodes back their empty mapping, unless a layout loaded
        // since has made one of them a real key.
        loadKeymap();
        for (const auto& [kc, sym] : borrowed_) {
            if (xkb_ != nullptr && stillBorrowed(kc)) {
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(display_, kc, 2, none, 1);
            }
        }
        XSync(display_, False);
        if (xkb_ != nullptr) {
            XkbFreeKeyboard(xkb_, 0, True);
        }
        XCloseDisplay(display_);
    }

    std::size_t send(const std::vector<InputRecord>& records) override {
        X11ErrorTrap trap(display_);
        discardEvents();
        // The layout may have changed since the last batch (the local user switched it).
        const bool keys = std::any_of(records.begin(), records.end(), [](const InputRecord& r) {
            return r.type == InputRecord::Type::Keyboard;
        });
        if (keys) {
            loadKeymap();
        }
        std::size_t inserted = 0;
        for (const auto& r : records) {
            const bool ok = r.type == InputRecord::Type::Mouse ? applyMouse(r) : applyKeyboard(r);
            inserted += ok ? 1 : 0;
        }
        return inserted;
    }

private:
    bool applyMouse(const InputRecord& r) {
        bool ok = true;
        if (r.flags & InputRecord::kMouseMove) {
            if (r.flags & InputRecord::kAbsolute) {
                const int screen = DefaultScreen(display_);
                ok &= XTestFakeMotionEvent(
                          display_, screen, absolutePixel(r.dx, DisplayWidth(display_, screen)),
                          absolutePixel(r.dy, DisplayHeight(display_, screen)), CurrentTime) != 0;
            } else {
                ok &= XTestFakeRelativeMotionEvent(display_, r.dx, r.dy, CurrentTime) != 0;
            }
        }
        if (r.flags & InputRecord::kLeftDown)
            ok &= button(1, true);
        if (r.flags & InputRecord::kLeftUp)
            ok &= button(1, false);
        if (r.flags & InputRecord::kRightDown)
            ok &= button(3, true);
        if (r.flags & InputRecord::kRightUp)
            ok &= button(3, false);
        if (r.flags & InputRecord::kWheel) {
            // Positive mouseData turns the wheel away from the user: button 4 (up).
            const int notches = wheelNotches(r.mouseData);
            const unsigned int which = notches > 0 ? 4 : 5;
            const int clicks = std::abs(notches);
            for (int i = 0; i < clicks; ++i) {
                ok &= button(which, true) && button(which, false);
            }
        }
        return ok;
    }

    bool applyKeyboard(const InputRecord& r) {
        const bool up = r.flags & InputRecord::kKeyUp;
        if (r.flags & InputRecord::kUnicode) {
            return applyUnit(r.scan, up);
        }
        const KeySym sym = keysymForVirtualKey(r.vk);
        if (sym == NoSymbol) {
            return false;
        }
        // A virtual key names a key position, which the first (Latin) group describes;
        // shortcuts such as Ctrl+C then work whatever layout is active.
        auto key = keyFor(sym, 0);
        if (!key) {
            return false;
        }
        return XTestFakeKeyEvent(display_, key->code, up ? False : True, CurrentTime) != 0;
    }

    // A character is typed whole on its press; its release has nothing left to do. A
    // high surrogate waits for the low one that completes its code point.
    bool applyUnit(std::uint16_t unit, bool up) {
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (up) {
            return true;
        }
        if (high) {
            pendingHigh_ = unit;
            return true;
        }
        char32_t cp = unit;
        if (low) {
            if (!pendingHigh_) {
                return false;
            }
            cp = 0x10000 + ((char32_t(*pendingHigh_) - 0xD800) << 10) + (unit - 0xDC00);
        }
        pendingHigh_.reset();
        const KeySym sym = keysymForCodePoint(cp);
        return sym != NoSymbol && typeKeysym(sym);
    }

    struct Key {
        KeyCode code;
        bool shift;
    };

    bool typeKeysym(KeySym sym) {
        // A character must come out of the layout that is active right now.
        auto key = keyFor(sym, activeGroup());
        if (!key) {
            return false;
        }
        const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
        bool ok = true;
        if (key->shift && shift != 0)
            ok &= XTestFakeKeyEvent(display_, shift, True, CurrentTime) != 0;
        ok &= XTestFakeKeyEvent(display_, key->code, True, CurrentTime) != 0;
        ok &= XTestFakeKeyEvent(display_, key->code, False, CurrentTime) != 0;
        if (key->shift && shift != 0)
            ok &= XTestFakeKeyEvent(display_, shift, False, CurrentTime) != 0;
        return ok;
    }

    int activeGroup() {
        XkbStateRec state{};
        return XkbGetState(display_, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    }

    // The symbol a key gives in group at level, with the server's default group wrap.
    KeySym symbolAt(KeyCode kc, int group, int level) const {
        const int groups = XkbKeyNumGroups(xkb_, kc);
        if (groups == 0) {
            return NoSymbol;
        }
        group %= groups;
        if (level >= XkbKeyGroupWidth(xkb_, kc, group)) {
            return NoSymbol;
        }
        return XkbKeySymEntry(xkb_, kc, level, group);
    }

    // The keycode (and whether Shift is needed) that produces sym in group, borrowing a
    // spare keycode when the layout has none.
    std::optional<Key> keyFor(KeySym sym, int group) {
        if (xkb_ == nullptr) {
            return std::nullopt;
        }
        for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
            for (int level = 0; level < 2; ++level) {
                if (symbolAt(static_cast<KeyCode>(kc), group, level) == sym) {
                    return Key{static_cast<KeyCode>(kc), level == 1};
                }
            }
        }
        // Round robin, so a character just typed keeps its keycode while the client
        // that receives it may still be looking it up. A borrowed key has one group,
        // which every active group wraps onto.
        for (std::size_t tried = 0; tried < spare_.size(); ++tried) {
            const KeyCode kc = spare_[nextSpare_];
            nextSpare_ = (nextSpare_ + 1) % spare_.size();
            if (XkbKeyNumGroups(xkb_, kc) != 0 && !stillBorrowed(kc)) {
                // A layout loaded since gave it a real key: not ours any more.
                borrowed_.erase(kc);
                continue;
            }
            KeySym both[2] = {sym, sym};
            XChangeKeyboardMapping(display_, kc, 2, both, 1);
            XSync(display_, False);
            borrowed_[kc] = sym;
            loadKeymap();
            return Key{kc, false};
        }
        return std::nullopt;
    }

    // Whether kc still carries only the symbol this sink gave it.
    bool stillBorrowed(KeyCode kc) const {
        auto it = borrowed_.find(kc);
        return it != borrowed_.end() && XkbKeyNumGroups(xkb_, kc) == 1 &&
               symbolAt(kc, 0, 0) == it->second;
    }

    void loadKeymap() {
        if (xkb_ != nullptr) {
            XkbFreeKeyboard(xkb_, 0, True);
        }
        xkb_ = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        if (xkb_ == nullptr || !spare_.empty()) {
            return;
        }
        // Keycodes without any symbol, highest first, are free to borrow.
        for (int kc = xkb_->max_key_code; kc >= xkb_->min_key_code; --kc) {
            if (XkbKeyNumGroups(xkb_, kc) == 0) {
                spare_.push_back(static_cast<KeyCode>(kc));
            }
        }
    }

    // Nothing here selects events, but every mapping change (each borrowed keycode among
    // them) sends MappingNotify to all clients: read them off so the queue cannot grow,
    // and keep Xlib's own keysym table current.
    void discardEvents() {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == MappingNotify) {
                XRefreshKeyboardMapping(&e.xmapping);
            }
        }
    }

    bool button(unsigned int which, bool press) {
        return XTestFakeButtonEvent(display_, which, press ? True : False, CurrentTime) != 0;
    }

    Display* display_;
    XkbDescPtr xkb_ = nullptr;
    std::vector<KeyCode> spare_;
    std::size_t nextSpare_ = 0;
    std::map<KeyCode, KeySym> borrowed_;
    std::optional<std::uint16_t> pendingHigh_;
};

}  // namespace

std::unique_ptr<InputSink> makeX11InputSink() {
    Display* display = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (display != nullptr && XTestQueryExtension(display, &event, &error, &major, &minor)) {
        return std::make_unique<X11InputSink>(display);
    }
    if (display != nullptr) {
        XCloseDisplay(display);
    }
    core::logLine("[control] no X display with XTest: input is not injected");
    return nullptr;
}

}  // namespace lumora::platform
