// labels: protocol device
#include <gtest/gtest.h>

#include "app/protocol/control_command.h"

using namespace lumora::protocol;
using Kind = PointerCommand::Kind;

// Each row pins the whole decoded command, so a default counts as much as a value that was sent. A
// coordinate that is absent or null becomes 0, and "on" turns recording on just for the boolean
// true, so "yes" gives false. A wrongly typed x or y makes even an install or text frame
// malformed, while reboot passes over its x.
TEST(ControlCommand, EachFrameDecodesOnceIntoItsCommand) {
    struct Case {
        const char* frame;
        ControlCommand command;
    } cases[] = {
        {R"({"t":"tap","x":0.25,"y":0.5})", PointerCommand{Kind::tap, 0.25, 0.5}},
        {R"({"t":"rclick","x":1,"y":null})", PointerCommand{Kind::rclick, 1, 0}},
        {R"({"t":"up"})", PointerCommand{Kind::up, 0, 0}},
        {R"({"t":"scroll","x":0.5,"y":0.5,"dy":-120})", ScrollCommand{0.5, 0.5, -120}},
        {R"({"t":"key","key":"Delete","mods":["ctrl","alt"]})",
         KeyCommand{"Delete", {"ctrl", "alt"}}},
        {R"({"t":"key"})", KeyCommand{"", {}}},
        {R"({"t":"text","text":"hi"})", TextCommand{"hi"}},
        {R"({"t":"action","name":"lock"})", ActionCommand{"lock"}},
        {R"({"t":"install","url":"https://x/a.apk"})", InstallCommand{}},
        {R"({"t":"recording","on":true})", RecordingCommand{true}},
        {R"({"t":"recording","on":"yes"})", RecordingCommand{false}},
        {R"({"t":"reboot","x":"ignored"})", RebootCommand{}},
        {R"({"t":"screenPlaying"})", ScreenPlayingCommand{}},
        {R"({"t":"whatever"})", UnknownCommand{"whatever"}},
        {R"({"t":5})", UnknownCommand{""}},
        {R"({"t":"tap","x":"left"})", MalformedCommand{"tap", "Неверное значение поля «x»"}},
        {R"({"t":"text","y":true})", MalformedCommand{"text", "Неверное значение поля «y»"}},
        {R"({"t":"key","mods":["ctrl",1]})",
         MalformedCommand{"key", "Неверное значение поля «mods»"}},
        {R"({"t":"install","x":[]})", MalformedCommand{"install", "Неверное значение поля «x»"}},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeControlCommand(c.frame);
        // The assertion ends the test before an empty result would be dereferenced on the next
        // line.
        ASSERT_TRUE(decoded) << c.frame;
        EXPECT_EQ(*decoded, c.command) << c.frame;
    }
    // Text that is no JSON object gives no command at all, which differs from UnknownCommand and
    // MalformedCommand: those two need an object to take a kind from.
    for (const char* notAnObject : {"", "[1]", "\"tap\"", "null", "{"}) {
        EXPECT_FALSE(decodeControlCommand(notAnObject)) << notAnObject;
    }
}

// Pairs each kind with whether it counts as input. A tap with a bad coordinate keeps the kind
// "tap" and is still input, so being malformed does not change that answer. "Tap" is unknown
// because case matters; its text is kept as the kind, but it is not input.
TEST(ControlCommand, KindsAndInputForThePortalRule) {
    struct Case {
        const char* frame;
        const char* kind;
        bool input;
    } cases[] = {
        {R"({"t":"tap"})", "tap", true},
        {R"({"t":"down"})", "down", true},
        {R"({"t":"move"})", "move", true},
        {R"({"t":"up"})", "up", true},
        {R"({"t":"rclick"})", "rclick", true},
        {R"({"t":"scroll"})", "scroll", true},
        {R"({"t":"key"})", "key", true},
        {R"({"t":"text"})", "text", true},
        {R"({"t":"tap","x":"a"})", "tap", true},
        {R"({"t":"action"})", "action", false},
        {R"({"t":"install"})", "install", false},
        {R"({"t":"reboot"})", "reboot", false},
        {R"({"t":"recording"})", "recording", false},
        {R"({"t":"screenPlaying"})", "screenPlaying", false},
        {R"({"t":"Tap"})", "Tap", false},
    };
    for (const auto& c : cases) {
        // Dereferenced without a check, so a row added here must hold a JSON object.
        const auto command = *decodeControlCommand(c.frame);
        EXPECT_EQ(commandKind(command), c.kind) << c.frame;
        EXPECT_EQ(isInput(command), c.input) << c.frame;
    }
}
