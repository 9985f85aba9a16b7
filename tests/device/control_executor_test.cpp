// labels: device
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "app/device/control_executor.h"
#include "app/protocol/control_command.h"
#include "app/protocol/control_reader.h"
#include "core/log.h"
#include "tests/testkit/fake_input_sink.h"
#include "tests/testkit/fake_system_actions.h"

using namespace lumora;
using platform::InputRecord;
using protocol::ControlMessage;

namespace {

// Win32 mouse flags for an absolute move. Taps, presses and scrolls carry them too, so position
// and action travel in one record.
constexpr std::uint32_t kMove = 0x8001;

// Takes the wheel data last, unlike InputRecord::mouse, so that records without a wheel can leave
// it out.
InputRecord mouse(int dx, int dy, std::uint32_t flags, int data = 0) {
    return InputRecord::mouse(dx, dy, data, flags);
}
// In the flags 1 marks an extended key, 2 a release and 4 a Unicode unit; sums combine them, so 3
// releases an extended key and 6 releases a Unicode unit.
InputRecord key(int vk, std::uint16_t scan, std::uint32_t flags) {
    return InputRecord::keyboard(static_cast<std::uint16_t>(vk), scan, flags);
}

class ControlExecutorTest : public testing::Test {
protected:
    testkit::FakeInputSink sink;
    testkit::FakeSystemActions actions;
    device::SyntheticInput input{sink};
    device::SystemCommands system{actions};
    device::ControlExecutor executor{input, system, "windows"};

    // The reply as wire text, or "none".
    std::string run(const char* frame) {
        // EXPECT_TRUE does not stop the test and the value is used right after it, so the frame
        // must be one the decoder accepts. Unknown kinds are accepted too; they come out as
        // "none".
        auto command = protocol::decodeControlCommand(frame);
        EXPECT_TRUE(command) << frame;
        // Blocks until the command has finished, so it cannot be used while the fake actions hold
        // their answers back.
        auto reply = QCoro::waitFor(executor.handle(*command));
        return reply ? protocol::Control::frame(*reply) : "none";
    }
    // Returns an empty list when nothing was sent, so the comparison fails in the normal way
    // instead of calling front() on an empty vector.
    std::vector<InputRecord> onlyBatch() {
        EXPECT_EQ(sink.batches.size(), 1u);
        return sink.batches.empty() ? std::vector<InputRecord>{} : sink.batches.front();
    }
};

}  // namespace

// Coordinates are limited to 0..1 and scaled to 0..65535 with rounding: 0.5 gives 32767.5 and so
// 32768, 0.25 gives 16383.75 and so 16384, 1.2 ends at 65535. A missing or null coordinate counts
// as 0.
TEST_F(ControlExecutorTest, PointerCommandsBecomeOneBatchOfAbsoluteRecords) {
    struct Case {
        const char* frame;
        std::vector<InputRecord> records;
    } cases[] = {
        {R"({"t":"tap","x":1.2,"y":-0.5})",
         {mouse(65535, 0, kMove | 0x2), mouse(65535, 0, kMove | 0x4)}},
        {R"({"t":"move","x":0.5,"y":0.25})", {mouse(32768, 16384, kMove)}},
        {R"({"t":"down","x":0,"y":1})", {mouse(0, 65535, kMove | 0x2)}},
        {R"({"t":"up","x":null})", {mouse(0, 0, kMove | 0x4)}},
        {R"({"t":"rclick","x":1e308,"y":-1e308})",
         {mouse(65535, 0, kMove | 0x8), mouse(65535, 0, kMove | 0x10)}},
        {R"({"t":"scroll","x":0.5,"y":0.5,"dy":53})", {mouse(32768, 32768, kMove | 0x800, -120)}},
        {R"({"t":"scroll","dy":250})", {mouse(0, 0, kMove | 0x800, -360)}},
        {R"({"t":"scroll","dy":-49})", {mouse(0, 0, kMove | 0x800, 120)}},
        {R"({"t":"scroll","dy":-150})", {mouse(0, 0, kMove | 0x800, 240)}},
        {R"({"t":"scroll","dy":1e300})", {mouse(0, 0, kMove | 0x800, -2147483640)}},
    };
    // The scroll rows turn dy into wheel steps of 120 with the sign reversed, one step per 100,
    // rounded, but at least one. 53 gives -120, 250 rounds from 2.5 to three steps and gives -360,
    // and -49 still gives 120. The huge value stops at -2147483640, the largest multiple of 120
    // that fits an int.
    for (const auto& c : cases) {
        // onlyBatch() expects exactly one batch, so those of the previous row must go first.
        sink.batches.clear();
        EXPECT_EQ(run(c.frame), "none");
        EXPECT_EQ(onlyBatch(), c.records) << c.frame;
    }
    sink.batches.clear();
    // The minimum of one step does not apply to a dy of zero, which sends no batch at all.
    EXPECT_EQ(run(R"({"t":"scroll","x":0.5,"dy":0})"), "none");
    EXPECT_TRUE(sink.batches.empty());
}

// Modifiers go down in the order given and come up in reverse, around the key's own press and
// release. Unknown ones such as "hyper" are skipped, and null means none. Delete, the arrow and
// the Windows key carry the extended flag in both directions.
TEST_F(ControlExecutorTest, KeyCommandsPressModifiersAroundTheKey) {
    struct Case {
        const char* frame;
        std::vector<InputRecord> records;
    } cases[] = {
        {R"({"t":"key","key":"Delete","mods":["ctrl","alt"]})",
         {key(17, 0, 0), key(18, 0, 0), key(46, 0, 1), key(46, 0, 3), key(18, 0, 2),
          key(17, 0, 2)}},
        {R"({"t":"key","key":"ArrowLeft","mods":["win"]})",
         {key(91, 0, 1), key(37, 0, 1), key(37, 0, 3), key(91, 0, 3)}},
        {R"({"t":"key","key":"a","mods":["shift","hyper"]})",
         {key(16, 0, 0), key(65, 0, 0), key(65, 0, 2), key(16, 0, 2)}},
        {R"({"t":"key","key":"Space","mods":null})", {key(32, 0, 0), key(32, 0, 2)}},
    };
    for (const auto& c : cases) {
        sink.batches.clear();
        EXPECT_EQ(run(c.frame), "none");
        EXPECT_EQ(onlyBatch(), c.records) << c.frame;
    }
}

TEST_F(ControlExecutorTest, UnknownOrShortKeyRepliesUnknownKey) {
    EXPECT_EQ(run(R"({"t":"key","key":"F13"})"),
              R"({"t":"result","of":"key","ok":false,"message":"Неизвестная клавиша F13"})");
    // A missing key is treated as an empty name, which is why the message ends in a blank.
    EXPECT_EQ(run(R"({"t":"key"})"),
              R"({"t":"result","of":"key","ok":false,"message":"Неизвестная клавиша "})");
    EXPECT_TRUE(sink.batches.empty());
    // Enter with two modifiers needs six records, but the sink takes only three. A partly inserted
    // key gets the same reply as an unknown one.
    sink.insertLimit = 3;
    EXPECT_EQ(run(R"({"t":"key","key":"Enter","mods":["ctrl","alt"]})"),
              R"({"t":"result","of":"key","ok":false,"message":"Неизвестная клавиша Enter"})");
}

// Each UTF-16 unit gets its own press and release. A character outside the basic plane becomes two
// units, here 0xD83D and 0xDE00, and "\r\n" becomes a single Enter key, not two.
TEST_F(ControlExecutorTest, TextBecomesUnicodeUnitsAndEnter) {
    EXPECT_EQ(run(R"({"t":"text","text":"a\r\nb"})"), "none");
    EXPECT_EQ(onlyBatch(),
              (std::vector<InputRecord>{key(0, 'a', 4), key(0, 'a', 6), key(13, 0, 0),
                                        key(13, 0, 2), key(0, 'b', 4), key(0, 'b', 6)}));
    sink.batches.clear();
    EXPECT_EQ(run(R"({"t":"text","text":"ж😀\n"})"), "none");
    EXPECT_EQ(onlyBatch(),
              (std::vector<InputRecord>{key(0, 0x436, 4), key(0, 0x436, 6), key(0, 0xD83D, 4),
                                        key(0, 0xD83D, 6), key(0, 0xDE00, 4), key(0, 0xDE00, 6),
                                        key(13, 0, 0), key(13, 0, 2)}));
    sink.batches.clear();
    EXPECT_EQ(run(R"({"t":"text"})"), "none");
    EXPECT_EQ(run(R"({"t":"text","text":""})"), "none");
    EXPECT_TRUE(sink.batches.empty());
}

TEST_F(ControlExecutorTest, LeftButtonFlagAndReleasePointer) {
    // The release carries no move flag, so letting go of the button leaves the pointer where it
    // is.
    const auto release = std::vector<InputRecord>{mouse(0, 0, 0x4)};
    run(R"({"t":"down","x":0.5,"y":0.5})");
    EXPECT_TRUE(executor.leftButtonHeld());
    sink.batches.clear();
    executor.releasePointer();
    // The second call must add nothing: the first one cleared the held flag, so a single batch is
    // expected.
    executor.releasePointer();
    EXPECT_EQ(sink.batches, std::vector<std::vector<InputRecord>>{release});

    // A drag that ended with its own "up" leaves nothing to release.
    run(R"({"t":"down"})");
    run(R"({"t":"up"})");
    EXPECT_FALSE(executor.leftButtonHeld());
    // A press that was not inserted does not count as held; a release that was not
    // inserted keeps the flag.
    sink.insertLimit = 0;
    run(R"({"t":"down"})");
    EXPECT_FALSE(executor.leftButtonHeld());
    sink.insertLimit.reset();
    run(R"({"t":"down"})");
    sink.insertLimit = 0;
    // The flag follows what was really inserted. Since this release did not go through, the button
    // still counts as held and a later releasePointer() can try again.
    run(R"({"t":"up"})");
    EXPECT_TRUE(executor.leftButtonHeld());
}

TEST_F(ControlExecutorTest, ActionsAndTheirReplies) {
    // An entry in outcomes is the error text of that fake action; actions without an entry
    // succeed.
    actions.outcomes["signOut"] = "Отказано в доступе";
    struct Case {
        const char* frame;
        const char* reply;
    } cases[] = {
        {R"({"t":"action","name":"settings"})",
         R"({"t":"result","of":"action","ok":true,"message":"Открыты параметры Windows"})"},
        {R"({"t":"action","name":"taskmgr"})",
         R"({"t":"result","of":"action","ok":true,"message":"Открыт диспетчер задач"})"},
        {R"({"t":"action","name":"lock"})",
         R"({"t":"result","of":"action","ok":true,"message":"Компьютер заблокирован"})"},
        {R"({"t":"action","name":"signout"})",
         R"({"t":"result","of":"action","ok":false,"message":"Отказано в доступе"})"},
        {R"({"t":"action","name":"power"})",
         R"({"t":"result","of":"action","ok":false,"message":"Действие недоступно на Windows"})"},
        {R"({"t":"action"})",
         R"({"t":"result","of":"action","ok":false,"message":"Действие недоступно на Windows"})"},
        {R"({"t":"install","url":"https://x/a.apk"})",
         R"({"t":"result","of":"install","ok":false,"message":"Установка доступна только на Android"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.frame), c.reply) << c.frame;
    }
    // Only four calls for seven frames: the unknown action, the nameless one and the install are
    // answered without touching the system.
    EXPECT_EQ(actions.calls,
              (std::vector<std::string>{"openSettings", "taskManager", "lock", "signOut"}));

    // The text set here does not reach the reply; a failed lock has a fixed message, while a
    // failed sign-out passes its text on.
    actions.outcomes["lock"] = "no";
    actions.outcomes.erase("signOut");
    EXPECT_EQ(run(R"({"t":"action","name":"lock"})"),
              R"({"t":"result","of":"action","ok":false,"message":"Не удалось заблокировать"})");
    EXPECT_EQ(run(R"({"t":"action","name":"signout"})"),
              R"({"t":"result","of":"action","ok":true,"message":"Выход из системы…"})");
}

TEST_F(ControlExecutorTest, ALinuxDeviceNamesItsOwnPrograms) {
    device::ControlExecutor onLinux{input, system, "linux"};
    auto reply = [&](const char* name) {
        auto r = QCoro::waitFor(onLinux.handle(protocol::ActionCommand{name}));
        return r ? protocol::Control::frame(*r) : "none";
    };
    EXPECT_EQ(reply("settings"),
              R"({"t":"result","of":"action","ok":true,"message":"Открыты параметры системы"})");
    EXPECT_EQ(reply("taskmgr"),
              R"({"t":"result","of":"action","ok":true,"message":"Открыт системный монитор"})");
    EXPECT_EQ(reply("lock"),
              R"({"t":"result","of":"action","ok":true,"message":"Компьютер заблокирован"})");
    EXPECT_EQ(
        reply("power"),
        R"({"t":"result","of":"action","ok":false,"message":"Действие недоступно на Linux"})");
}

TEST_F(ControlExecutorTest, FailuresBecomeAFailedReplyOfTheirKind) {
    core::LogCapture log;
    actions.outcomes["taskManager"] = "диспетчер задач не установлен";
    EXPECT_EQ(
        run(R"({"t":"action","name":"taskmgr"})"),
        R"({"t":"result","of":"action","ok":false,"message":"диспетчер задач не установлен"})");
    EXPECT_TRUE(log.contains("[control] action failed: диспетчер задач не установлен"));
    struct Case {
        const char* frame;
        const char* of;
    } cases[] = {
        {R"({"t":"tap","x":"0.5","y":0.5})", "tap"},
        {R"({"t":"scroll","dy":[1]})", "scroll"},
        {R"({"t":"key","key":5})", "key"},
        {R"({"t":"key","key":"a","mods":"ctrl"})", "key"},
        {R"({"t":"key","key":"a","mods":["ctrl",{}]})", "key"},
        {R"({"t":"text","text":true})", "text"},
        {R"({"t":"action","name":1})", "action"},
    };
    // Fields of the wrong type must produce a failed reply that names the frame's own kind, plus a
    // log line. The wording of the message is left open; it just must not be empty.
    for (const auto& c : cases) {
        auto reply = protocol::parseControlFrame(run(c.frame));
        ASSERT_TRUE(reply) << c.frame;
        EXPECT_EQ((*reply)["of"], c.of);
        EXPECT_EQ((*reply)["ok"], false);
        EXPECT_FALSE((*reply)["message"].get<std::string>().empty());
        EXPECT_TRUE(log.contains(std::string("[control] ") + c.of + " failed: ")) << c.frame;
    }
    // Unknown kinds get no reply at all.
    for (const char* quiet : {R"({"t":"weird"})", R"({"t":"Tap"})", R"({})", R"({"t":7})"}) {
        EXPECT_EQ(run(quiet), "none") << quiet;
    }
}

TEST_F(ControlExecutorTest, RebootRepliesOnlyWhenTheRestartDidNotStart) {
    // No value means the restart was started; only a failure produces a message.
    EXPECT_EQ(QCoro::waitFor(executor.reboot()), std::nullopt);
    actions.outcomes["reboot"] = "shutdown.exe завершился с кодом 5";
    auto reply = QCoro::waitFor(executor.reboot());
    ASSERT_TRUE(reply);
    EXPECT_EQ(
        protocol::Control::frame(*reply),
        R"({"t":"result","of":"reboot","ok":false,"message":"Перезагрузка не запущена: shutdown.exe завершился с кодом 5"})");

    // An answer that comes later resumes the waiting command.
    actions.hold = true;
    bool done = false;
    std::optional<ControlMessage> late;
    auto waiter = [&]() -> QCoro::Task<void> {
        // Awaited in a local coroutine because waitFor() would block here: the answer is given
        // further down by this same test.
        late = co_await executor.reboot();
        done = true;
    };
    // The coroutine runs at once up to the held action. It reads its captures through the waiter
    // object, so that object has to live until the coroutine is done.
    auto task = waiter();
    EXPECT_FALSE(done);
    // Completing the action resumes the coroutine inside this call, so done is already true on the
    // next line without an event loop.
    EXPECT_TRUE(actions.complete("занято"));
    EXPECT_TRUE(done);
    ASSERT_TRUE(late);
    EXPECT_EQ((*late)["message"], "Перезагрузка не запущена: занято");
}
