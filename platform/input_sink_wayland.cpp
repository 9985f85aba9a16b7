// Input through GNOME's remote-desktop session: absolute positions land on the stream's
// pixels, wheel notches become discrete axis steps, virtual keys and characters become
// keysyms. Mutter drops a keysym its keymap has no key for, so a run of text with any
// character beyond ASCII (Cyrillic under a Latin layout) is pasted whole instead.
#include <QString>
#include <algorithm>
#include <string>

#include "platform/gnome_remote_desktop.h"
#include "platform/input_mapping.h"
#include "platform/input_sink_linux.h"

namespace lumora::platform {
namespace {

bool isText(const InputRecord& r) {
    return r.type == InputRecord::Type::Keyboard && (r.flags & InputRecord::kUnicode);
}

class WaylandInputSink final : public InputSink {
public:
    std::size_t send(const std::vector<InputRecord>& records) override {
        const auto session = GnomeRemoteDesktop::active();
        if (!session) {
            return 0;
        }
        std::size_t inserted = 0;
        for (auto it = records.begin(); it != records.end();) {
            if (isText(*it)) {
                const auto end = std::find_if_not(it, records.end(), isText);
                inserted += type(*session, it, end);
                it = end;
                continue;
            }
            const bool ok =
                it->type == InputRecord::Type::Mouse ? mouse(*session, *it) : key(*session, *it);
            inserted += ok ? 1 : 0;
            ++it;
        }
        return inserted;
    }

private:
    using Iterator = std::vector<InputRecord>::const_iterator;

    static bool mouse(GnomeRemoteDesktop& session, const InputRecord& r) {
        if ((r.flags & InputRecord::kMouseMove) && !(r.flags & InputRecord::kAbsolute)) {
            return false;  // the console sends only absolute positions
        }
        if (r.flags & InputRecord::kMouseMove) {
            const ScreenSize size = session.size();
            session.movePointer(absolutePixel(r.dx, size.width), absolutePixel(r.dy, size.height));
        }
        if (r.flags & InputRecord::kLeftDown)
            session.button(GnomeRemoteDesktop::kButtonLeft, true);
        if (r.flags & InputRecord::kLeftUp)
            session.button(GnomeRemoteDesktop::kButtonLeft, false);
        if (r.flags & InputRecord::kRightDown)
            session.button(GnomeRemoteDesktop::kButtonRight, true);
        if (r.flags & InputRecord::kRightUp)
            session.button(GnomeRemoteDesktop::kButtonRight, false);
        if (r.flags & InputRecord::kWheel)
            session.scroll(wheelNotches(r.mouseData));
        return true;
    }

    static bool key(GnomeRemoteDesktop& session, const InputRecord& r) {
        const Keysym sym = keysymForVirtualKey(r.vk);
        if (sym == kNoKeysym) {
            return false;
        }
        session.key(sym, !(r.flags & InputRecord::kKeyUp));
        return true;
    }

    // A run of Unicode records: each character is typed whole on its press, a surrogate
    // pair makes one character. Returns how many records were used.
    static std::size_t type(GnomeRemoteDesktop& session, Iterator begin, Iterator end) {
        std::u32string text;
        std::size_t used = 0;
        char32_t high = 0;
        for (auto it = begin; it != end; ++it) {
            const std::uint16_t unit = it->scan;
            if (it->flags & InputRecord::kKeyUp) {
                ++used;
            } else if (unit >= 0xD800 && unit <= 0xDBFF) {
                high = unit;
                ++used;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (high != 0) {
                    text +=
                        static_cast<char32_t>(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                    ++used;
                }
                high = 0;
            } else if (keysymForCodePoint(unit) != kNoKeysym) {
                text += static_cast<char32_t>(unit);
                ++used;
            }
        }
        const bool latin =
            std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
        if (latin) {
            for (const char32_t c : text) {
                session.key(keysymForCodePoint(c), true);
                session.key(keysymForCodePoint(c), false);
            }
        } else {
            session.paste(
                QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())).toStdString());
        }
        return used;
    }
};

}  // namespace

std::unique_ptr<InputSink> makeWaylandInputSink() {
    return std::make_unique<WaylandInputSink>();
}

}  // namespace lumora::platform
