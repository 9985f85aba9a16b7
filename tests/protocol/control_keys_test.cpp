#include <gtest/gtest.h>

#include <QtCore/qnamespace.h>

#include "app/protocol/control.h"
#include "app/protocol/key_names.h"

using namespace lumora::protocol;

namespace {

// The rows name these fields in designated initialisers, which C++ accepts just in declaration
// order, so reordering the fields breaks the rows that set two of them.
struct Mods {
    bool ctrl = false, alt = false, shift = false, meta = false;
};

std::string sent(int key, const std::optional<std::string>& character, Mods m = {},
                 std::optional<char> usLatin = std::nullopt) {
    auto msg = controlForKey(key, character, m.ctrl, m.alt, m.shift, m.meta, usLatin);
    return msg ? Control::frame(*msg) : "nothing";
}

}  // namespace

TEST(ControlForKey, Table) {
    const Mods ctrl{.ctrl = true}, shift{.shift = true}, ctrlAlt{.ctrl = true, .alt = true};
    const Mods all{true, true, true, true};
    struct Case {
        int key;
        std::optional<std::string> character;
        Mods mods;
        const char* wire;
        std::optional<char> usLatin = std::nullopt;
    } cases[] = {
        // Modifier keys never send anything by themselves.
        {Qt::Key_Shift, std::nullopt, shift, "nothing"},
        {Qt::Key_CapsLock, std::nullopt, {}, "nothing"},
        {Qt::Key_Meta, std::nullopt, {.meta = true}, "nothing"},
        {Qt::Key_Super_L, std::nullopt, {.meta = true}, "nothing"},
        {Qt::Key_Control, std::nullopt, ctrl, "nothing"},
        // Plain and shifted characters travel as text.
        {Qt::Key_A, "a", {}, R"({"t":"text","text":"a"})"},
        {Qt::Key_A, "A", shift, R"({"t":"text","text":"A"})"},
        {0x0424, "ф", {}, R"({"t":"text","text":"ф"})"},
        // With Ctrl, Alt or Meta only letters and digits go, lower-cased, as keys.
        {Qt::Key_A, "\x01", ctrl, R"({"t":"key","key":"a","mods":["ctrl"]})"},
        {Qt::Key_1, "1", ctrlAlt, R"({"t":"key","key":"1","mods":["ctrl","alt"]})"},
        {Qt::Key_Z, std::nullopt, all,
         R"({"t":"key","key":"z","mods":["ctrl","alt","shift","win"]})"},
        {Qt::Key_Minus, "-", ctrl, "nothing"},
        {0x0424, "ф", ctrl, "nothing"},
        // Under a non-Latin layout the key's US letter stands in, with a modifier only;
        // a Latin letter of the layout itself still wins.
        {0x0421, "\x03", ctrl, R"({"t":"key","key":"c","mods":["ctrl"]})", 'c'},
        {0x0424, std::nullopt, {.alt = true}, R"({"t":"key","key":"a","mods":["alt"]})", 'a'},
        {0x0424, "ф", {}, R"({"t":"text","text":"ф"})", 'a'},
        {Qt::Key_Q, "\x11", ctrl, R"({"t":"key","key":"q","mods":["ctrl"]})", 'a'},
        {Qt::Key_Minus, "-", ctrl, "nothing", '-'},
        // Named keys always go by name with the full modifier list.
        {Qt::Key_Enter, "\r", {}, R"({"t":"key","key":"Enter"})"},
        {Qt::Key_Return, "\r", {}, R"({"t":"key","key":"Enter"})"},
        {Qt::Key_Backtab, std::nullopt, shift, R"({"t":"key","key":"Tab","mods":["shift"]})"},
        {Qt::Key_Escape,
         "\x1b",
         {.ctrl = true, .shift = true},
         R"({"t":"key","key":"Escape","mods":["ctrl","shift"]})"},
        {Qt::Key_F12, std::nullopt, {}, R"({"t":"key","key":"F12"})"},
        {Qt::Key_PageDown, std::nullopt, {}, R"({"t":"key","key":"PageDown"})"},
        // Unnamed keys without printable text send nothing.
        {Qt::Key_F13, std::nullopt, {}, "nothing"},
        {Qt::Key_Print, std::nullopt, {}, "nothing"},
        {Qt::Key_Print, "", {}, "nothing"},
        {Qt::Key_unknown, "\x7f", {}, "nothing"},
        // Space: its text, or a blank when the event brought none.
        {Qt::Key_Space, " ", {}, R"({"t":"text","text":" "})"},
        {Qt::Key_Space, std::nullopt, shift, R"({"t":"text","text":" "})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sent(c.key, c.character, c.mods, c.usLatin), c.wire) << std::hex << c.key;
    }
}

// Function keys count up from F1 at 112, so F12 is 112 + 11 = 123, and the range ends there. The
// number must be written plainly: "F01" and "F1x" give nothing, while "F" alone is the letter, 70.
// Letters give the code of their capital, so "q" and "Q" are both 81, but longer names are
// case-sensitive and "enter" is unknown.
TEST(WindowsKeys, VirtualKeyTable) {
    struct Case {
        const char* name;
        std::optional<int> code;
    } cases[] = {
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
        {"F1", 112},
        {"F10", 121},
        {"F12", 123},
        {"F13", std::nullopt},
        {"F0", std::nullopt},
        {"F01", std::nullopt},
        {"F1x", std::nullopt},
        {"F", 70},
        {"q", 81},
        {"Q", 81},
        {"5", 53},
        {"é", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"enter", std::nullopt},
        {"ctrl", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowsVirtualKey(c.name), c.code) << c.name;
    }
}

// An empty optional never equals a number, so an unknown name would fail the first four checks.
// The accepted name is "win"; "meta" is refused although the sending side calls its flag that.
TEST(WindowsKeys, ModifierTable) {
    EXPECT_EQ(windowsModifierKey("ctrl"), 17);
    EXPECT_EQ(windowsModifierKey("alt"), 18);
    EXPECT_EQ(windowsModifierKey("shift"), 16);
    EXPECT_EQ(windowsModifierKey("win"), 91);
    for (const char* other : {"meta", "Ctrl", "", "altgr"}) {
        EXPECT_EQ(windowsModifierKey(other), std::nullopt) << other;
    }
}
