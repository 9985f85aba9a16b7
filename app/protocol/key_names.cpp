#include "app/protocol/key_names.h"

#include <array>
#include <utility>
#include <vector>

#include <QtCore/qnamespace.h>

namespace lumora::protocol {
namespace {

// Keys with one of these identities are always sent by name. Qt reports Shift+Tab as
// Backtab, which is still the Tab key.
constexpr std::array<std::pair<int, std::string_view>, 28> kNamed{{
    {Qt::Key_Return, "Enter"},
    {Qt::Key_Enter, "Enter"},
    {Qt::Key_Backspace, "Backspace"},
    {Qt::Key_Tab, "Tab"},
    {Qt::Key_Backtab, "Tab"},
    {Qt::Key_Escape, "Escape"},
    {Qt::Key_Up, "ArrowUp"},
    {Qt::Key_Down, "ArrowDown"},
    {Qt::Key_Left, "ArrowLeft"},
    {Qt::Key_Right, "ArrowRight"},
    {Qt::Key_Delete, "Delete"},
    {Qt::Key_Home, "Home"},
    {Qt::Key_End, "End"},
    {Qt::Key_PageUp, "PageUp"},
    {Qt::Key_PageDown, "PageDown"},
    {Qt::Key_Insert, "Insert"},
    {Qt::Key_F1, "F1"},
    {Qt::Key_F2, "F2"},
    {Qt::Key_F3, "F3"},
    {Qt::Key_F4, "F4"},
    {Qt::Key_F5, "F5"},
    {Qt::Key_F6, "F6"},
    {Qt::Key_F7, "F7"},
    {Qt::Key_F8, "F8"},
    {Qt::Key_F9, "F9"},
    {Qt::Key_F10, "F10"},
    {Qt::Key_F11, "F11"},
    {Qt::Key_F12, "F12"},
}};

// X11 reports the Windows key as Super, other platforms as Meta; AltGr is the right Alt.
constexpr std::array<int, 8> kModifierKeys{Qt::Key_Control, Qt::Key_Alt,     Qt::Key_AltGr,
                                           Qt::Key_Shift,   Qt::Key_Meta,    Qt::Key_Super_L,
                                           Qt::Key_Super_R, Qt::Key_CapsLock};

// Several keys may share a name, as Return and Enter do, so a name cannot be turned back into one
// particular Qt key.
std::optional<std::string_view> namedKey(int key) {
    for (const auto& [k, name] : kNamed) {
        if (k == key) {
            return name;
        }
    }
    return std::nullopt;
}

bool isModifierKey(int key) {
    for (int k : kModifierKeys) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

// Qt gives printable keys their (upper-case) character code; special keys live at
// 0x01000000 and above and have no one-character label.
std::optional<char> asciiLabelLowered(int key) {
    // 'K' is 75, and 75 - 65 + 97 gives 107, 'k'. Shift is therefore told by the modifier list and
    // not by the case of the label.
    if (key >= 'A' && key <= 'Z') {
        return static_cast<char>(key - 'A' + 'a');
    }
    if ((key >= 'a' && key <= 'z') || (key >= '0' && key <= '9')) {
        return static_cast<char>(key);
    }
    return std::nullopt;
}

// True when every code point is a control character (below 32, or 127). Bytes of
// multi-byte UTF-8 sequences are all >= 0x80, so a byte-wise check is exact.
bool onlyControlCharacters(const std::string& text) {
    // Read as unsigned: where char is signed, a byte such as 0xC3 would be negative, fall below 32
    // and pass for a control character. An empty text gives true.
    for (unsigned char c : text) {
        if (c >= 32 && c != 127) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<ControlMessage> controlForKey(int key, const std::optional<std::string>& character,
                                            bool ctrl, bool alt, bool shift, bool meta,
                                            std::optional<char> usLatin) {
    if (isModifierKey(key)) {
        return std::nullopt;
    }
    std::vector<std::string> mods;
    if (ctrl)
        mods.emplace_back("ctrl");
    if (alt)
        mods.emplace_back("alt");
    if (shift)
        mods.emplace_back("shift");
    if (meta)
        mods.emplace_back("win");

    if (auto name = namedKey(key)) {
        return Control::key(*name, mods);
    }
    if (ctrl || alt || meta) {
        if (auto label = asciiLabelLowered(key)) {
            return Control::key(std::string(1, *label), mods);
        }
        if (auto place = usLatin ? asciiLabelLowered(*usLatin) : std::nullopt) {
            return Control::key(std::string(1, *place), mods);
        }
        return std::nullopt;
    }
    if (character && !character->empty() && !onlyControlCharacters(*character)) {
        return Control::text(*character);
    }
    if (key == Qt::Key_Space) {
        return Control::text(" ");
    }
    return std::nullopt;
}

// Names match exactly, so "enter" gives nothing; only single letters are taken in either case.
std::optional<int> windowsVirtualKey(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, int>, 16> kCodes{{
        {"Enter", 13},
        {"Backspace", 8},
        {"Tab", 9},
        {"Escape", 27},
        {"ArrowLeft", 37},
        {"ArrowUp", 38},
        {"ArrowRight", 39},
        {"ArrowDown", 40},
        {"Delete", 46},
        {"Home", 36},
        {"End", 35},
        {"PageUp", 33},
        {"PageDown", 34},
        {"Insert", 45},
        {" ", 32},
        {"Space", 32},
    }};
    for (const auto& [n, code] : kCodes) {
        if (n == name) {
            return code;
        }
    }
    // F1..F12 exactly: no leading zeros, nothing after.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
        // At least one character follows the F here, so digits[0] can be read.
        const auto digits = name.substr(1);
        if (digits[0] >= '1' && digits[0] <= '9') {
            int n = digits[0] - '0';
            if (digits.size() == 2) {
                // Two digits pass only as 10, 11 or 12; "F21" fails on its first digit and "F13"
                // on its second.
                if (n != 1 || digits[1] < '0' || digits[1] > '2') {
                    return std::nullopt;
                }
                n = 10 + (digits[1] - '0');
            }
            // The codes run on from F1 = 112, so "F12" gives n = 10 + 2 and 111 + 12 = 123.
            return 111 + n;
        }
        return std::nullopt;
    }
    // Letters and digits have their upper-case ASCII code as virtual key: "a" gives 65, "7" gives
    // 55. A lone "F" is too short for the branch above and ends here as the letter, 70.
    if (name.size() == 1) {
        char c = name[0];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
            return static_cast<int>(c);
        }
    }
    return std::nullopt;
}

// Takes the strings controlForKey puts in mods; the spelling must stay the same in both places.
std::optional<int> windowsModifierKey(std::string_view name) {
    if (name == "ctrl")
        return 17;
    if (name == "alt")
        return 18;
    if (name == "shift")
        return 16;
    if (name == "win")
        return 91;
    return std::nullopt;
}

}  // namespace lumora::protocol
