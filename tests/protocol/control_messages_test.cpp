#include <gtest/gtest.h>

#include <limits>

#include "app/protocol/control.h"
#include "app/protocol/control_reader.h"

using namespace lumora::protocol;

TEST(ControlMessages, BuildersWriteTheWireFormInOrder) {
    struct Case {
        ControlMessage message;
        const char* wire;
    } cases[] = {
        {Control::tap(0.25, 0.5), R"({"t":"tap","x":0.25,"y":0.5})"},
        {Control::down(0, 1), R"({"t":"down","x":0.0,"y":1.0})"},
        {Control::move(0.1, 0.2), R"({"t":"move","x":0.1,"y":0.2})"},
        {Control::up(0.1, 0.2), R"({"t":"up","x":0.1,"y":0.2})"},
        {Control::rclick(0.5, 0.5), R"({"t":"rclick","x":0.5,"y":0.5})"},
        {Control::scroll(0.5, 0.5, -120), R"({"t":"scroll","x":0.5,"y":0.5,"dy":-120.0})"},
        {Control::key("Enter"), R"({"t":"key","key":"Enter"})"},
        {Control::key("Delete", {"ctrl", "alt"}),
         R"({"t":"key","key":"Delete","mods":["ctrl","alt"]})"},
        {Control::text("Привет 👋"), R"({"t":"text","text":"Привет 👋"})"},
        {Control::action("taskmgr"), R"({"t":"action","name":"taskmgr"})"},
        {Control::install("https://x/a.apk"), R"({"t":"install","url":"https://x/a.apk"})"},
        {Control::recording(true), R"({"t":"recording","on":true})"},
        {Control::reboot(), R"({"t":"reboot"})"},
        {Control::screenPlaying(), R"({"t":"screenPlaying"})"},
        {Control::confirmPlayback(), R"({"t":"confirmPlayback"})"},
        {Control::result("action", false, "Не удалось заблокировать"),
         R"({"t":"result","of":"action","ok":false,"message":"Не удалось заблокировать"})"},
        {Control::info("windows", 1920, 1080, "linux"),
         R"({"t":"info","platform":"windows","screenW":1920,"screenH":1080,"controlEnabled":true,)"
         R"("os":"linux"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Control::frame(c.message), c.wire);
    }
    // A broken UTF-8 text must not make sending throw.
    EXPECT_NO_THROW(Control::frame(Control::text("\xff\xfe")));
}

// One object must fill the whole text: a stray "x" after the closing brace spoils it, and so do a
// byte that is not UTF-8 and 1e400, which is too large for a double.
TEST(ControlMessages, ParseFrameAcceptsOnlyObjects) {
    EXPECT_TRUE(parseControlFrame(R"({"t":"tap"})"));
    for (const char* bad :
         {"", "[1]", "\"tap\"", "null", "{", R"({"t":"tap"} x)", "\xff", R"({"x":1e400})"}) {
        EXPECT_FALSE(parseControlFrame(bad)) << bad;
    }
    // A kind that is not a string, or a message that is not an object, reads as the empty kind
    // instead of throwing.
    EXPECT_EQ(controlKind(*parseControlFrame(R"({"t":5})")), "");
    EXPECT_EQ(controlKind(ControlMessage::array()), "");
}

// An absent or null number is 0 and an absent text is empty, but a present value of another type
// throws. Nothing is converted: the string "1" and the boolean true are both refused as numbers.
TEST(ControlMessages, CommandFieldRules) {
    const auto m = *parseControlFrame(
        R"({"x":0.5,"y":null,"n":3,"s":"1","b":true,"text":"hi","mods":["ctrl","win"],
            "badMods":["ctrl",1],"objMods":{"a":"b"}})");
    EXPECT_DOUBLE_EQ(commandNumber(m, "x"), 0.5);
    EXPECT_DOUBLE_EQ(commandNumber(m, "y"), 0.0);
    EXPECT_DOUBLE_EQ(commandNumber(m, "absent"), 0.0);
    EXPECT_DOUBLE_EQ(commandNumber(m, "n"), 3.0);
    EXPECT_THROW(commandNumber(m, "s"), ControlFieldError);
    EXPECT_THROW(commandNumber(m, "b"), ControlFieldError);
    EXPECT_EQ(commandText(m, "text"), "hi");
    EXPECT_EQ(commandText(m, "absent"), "");
    EXPECT_THROW(commandText(m, "n"), ControlFieldError);
    EXPECT_EQ(commandModifiers(m), (std::vector<std::string>{"ctrl", "win"}));
    EXPECT_EQ(commandModifiers(ControlMessage::object()), std::vector<std::string>{});
    // commandModifiers takes no field name and reads "mods", so each bad value is moved under that
    // name in a copy, and m keeps its valid list.
    ControlMessage bad = m;
    bad["mods"] = m["badMods"];
    EXPECT_THROW(commandModifiers(bad), ControlFieldError);
    // The object's one value is a string, so a reader that merely walked the values would accept
    // it as a list. It has to be refused for not being an array.
    bad["mods"] = m["objMods"];
    EXPECT_THROW(commandModifiers(bad), ControlFieldError);
}

// Recording is on just for the boolean true; 1, "true" and an absent field all mean off. The
// portal names are compared exactly, so "Tap" is not honoured.
TEST(ControlMessages, RecordingFlagAndPortalKinds) {
    EXPECT_TRUE(recordingOn(*parseControlFrame(R"({"t":"recording","on":true})")));
    for (const char* off : {R"({"on":false})", R"({"on":1})", R"({"on":"true"})", "{}"}) {
        EXPECT_FALSE(recordingOn(*parseControlFrame(off))) << off;
    }
    for (const char* k : {"tap", "rclick", "down", "move", "up", "scroll", "key", "text"}) {
        EXPECT_TRUE(portalSessionHonours(k)) << k;
    }
    for (const char* k : {"action", "install", "reboot", "recording", "Tap", ""}) {
        EXPECT_FALSE(portalSessionHonours(k)) << k;
    }
}

// Screen sizes are cut towards zero, so 1280.9 gives 1280 and -3.7 gives -3, and sizes outside the
// range of int stop at its ends. 18446744073709551615 fits just an unsigned 64-bit integer; passed
// through a signed one it would become -1 instead of the maximum. controlEnabled stays true unless
// the frame holds the boolean false, so "no" leaves it on.
TEST(SupportFrame, InfoReadsNumbersTruncatedAndDefaults) {
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    struct Case {
        const char* frame;
        ControlInfo info;
    } cases[] = {
        {R"({"t":"info","platform":"windows","screenW":1920,"screenH":1080,"controlEnabled":true})",
         {"windows", 1920, 1080, true}},
        {R"({"t":"info"})", {"", 0, 0, true}},
        {R"({"t":"info","screenW":1280.9,"screenH":-3.7,"controlEnabled":false})",
         {"", 1280, -3, false}},
        {R"({"t":"info","screenW":"1920","screenH":null,"controlEnabled":"no","platform":7})",
         {"", 0, 0, true}},
        {R"({"t":"info","screenW":1e300,"screenH":-99999999999999999999})", {"", kMax, kMin, true}},
        {R"({"t":"info","screenW":18446744073709551615,"screenH":1.7e308})",
         {"", kMax, kMax, true}},
    };
    for (const auto& c : cases) {
        const auto effect = supportFrameEffect(c.frame);
        // Stops the test before the optional is dereferenced below.
        ASSERT_TRUE(effect.info) << c.frame;
        EXPECT_EQ(*effect.info, c.info) << c.frame;
        EXPECT_TRUE(effect.notify);
        EXPECT_FALSE(effect.lastResult);
    }
}

// A success without a message has nothing to show, so it neither notifies nor leaves a result.
// Anything but the boolean true in "ok" is a failure, and a failure without a text gets a default
// one ending in the value of "of"; with "of" as 42 that value is empty and the text ends after the
// colon and space. The pending reboot is cleared just by a failed reboot result, not by a failed
// action or a successful reboot.
TEST(SupportFrame, ResultRules) {
    struct Case {
        const char* frame;
        bool notify;
        std::optional<ControlResult> result;
        bool clearReboot;
    } cases[] = {
        {R"({"t":"result","of":"action","ok":true})", false, std::nullopt, false},
        {R"({"t":"result","of":"action","ok":true,"message":""})", false, std::nullopt, false},
        {R"({"t":"result","of":"action"})", true,
         ControlResult{"action", false, "Не выполнено: action"}, false},
        {R"({"t":"result","of":"action","ok":"yes"})", true,
         ControlResult{"action", false, "Не выполнено: action"}, false},
        {R"({"t":"result","of":"action","ok":true,"message":"Открыт диспетчер задач"})", true,
         ControlResult{"action", true, "Открыт диспетчер задач"}, false},
        {R"({"t":"result","of":"reboot","ok":false,"message":"Перезагрузка не запущена: x"})", true,
         ControlResult{"reboot", false, "Перезагрузка не запущена: x"}, true},
        {R"({"t":"result","of":"reboot","ok":false})", true,
         ControlResult{"reboot", false, "Не выполнено: reboot"}, true},
        {R"({"t":"result","of":"reboot","ok":true})", false, std::nullopt, false},
        {R"({"t":"result","of":42,"message":7})", true, ControlResult{"", false, "Не выполнено: "},
         false},
    };
    for (const auto& c : cases) {
        const auto effect = supportFrameEffect(c.frame);
        EXPECT_EQ(effect.notify, c.notify) << c.frame;
        EXPECT_EQ(effect.lastResult, c.result) << c.frame;
        EXPECT_EQ(effect.clearRebootPending, c.clearReboot) << c.frame;
        EXPECT_FALSE(effect.info);
    }
}

// An object of another kind, even one without a kind, notifies but changes nothing else. "Result"
// with a capital falls here too, since kinds are matched exactly.
TEST(SupportFrame, OtherKindsNotifyAndNonObjectsAreIgnored) {
    for (const char* other : {R"({"t":"confirmPlayback"})", R"({"t":"Result"})", "{}"}) {
        const auto effect = supportFrameEffect(other);
        EXPECT_TRUE(effect.notify) << other;
        EXPECT_FALSE(effect.info || effect.lastResult || effect.clearRebootPending);
    }
    for (const char* junk : {"", "[]", "42", "{\"t\":", "\"result\""}) {
        const auto effect = supportFrameEffect(junk);
        EXPECT_FALSE(effect.notify) << junk;
    }
}
