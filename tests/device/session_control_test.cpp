/*
 * Sends commands as text over the control channel of a live session and checks the three places
 * where they take effect: the replies on the channel, the recording platform fakes and the
 * messages to the broker. A restart is the longest path: the broker is asked first, the device
 * waits up to 3 s for its acknowledgement, replies to the specialist, and calls the system 300 ms
 * later. The tests move the fake clock to the edges of those waits. Most of them close with
 * finish(), which also proves that nothing of the session stays open.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "tests/device/device_fixture.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::device;
using namespace lumora::device::testing;

namespace {

// The rig starts unconnected, unlike a fixture that connects in SetUp, so a test can choose the
// session's fields and pass them to live().
class ControlTest : public ::testing::Test {
protected:
    DeviceRig rig;

    // Brings session "s1" to the state in which commands are accepted. The opening channel makes
    // the device send an info message; reading it here moves the mark of controlSent(), so a test
    // sees just the replies to its own commands.
    void live(const Incoming& fields = {}) {
        rig.connect();
        rig.startAllowed("s1", fields);
        rig.goLive();
        rig.answer("s1");
        rig.controlSent();  // the info message
    }
    // The flush lets the work started by the command finish, so its effects can be checked on the
    // next line.
    void command(const std::string& text) {
        rig.channel().receive(text);
        rig.flush();
    }
    // Some tests have already ended the session, so it is ended here only if it still exists. The
    // rating prompt must be closed before the leak check, because its timer would count as left
    // over.
    void finish() {
        if (rig.service->session()) {
            QCoro::waitFor(rig.service->endSession());
        }
        rig.closeRating();
        EXPECT_EQ(rig.leftOver(), "nothing open");
    }
};

Json result(const std::string& of, bool ok, const std::string& message) {
    return protocol::Control::result(of, ok, message);
}

}  // namespace

TEST_F(ControlTest, CommandsRunInOrderAndRepliesComeBack) {
    live();
    command(R"({"t":"tap","x":0.5,"y":0.5})");
    command("not json");
    command(R"([1,2])");
    command(R"({"t":"key","key":"NoSuchKey"})");
    command(R"({"t":"install","url":"https://x"})");
    command(R"({"t":"whatever"})");
    // Of the six commands only the tap reaches the input. Text that is not JSON, a JSON array and
    // an unknown type are passed over without a reply, while the unknown key and the refused
    // install are each answered, in the order they were sent.
    EXPECT_EQ(rig.input.batches.size(), 1u);
    EXPECT_EQ(rig.controlSent(),
              (std::vector<Json>{
                  result("key", false, "Неизвестная клавиша NoSuchKey"),
                  result("install", false,
                         "Установка приложений доступна только после входа через Tarvo")}));
    finish();
}

TEST_F(ControlTest, RecordingNoticeFollowsTheFlagAndIsUndoneOnTeardown) {
    live();
    command(R"({"t":"recording","on":true})");
    command(R"({"t":"recording","on":true})");
    EXPECT_TRUE(rig.service->session()->recording);
    command(R"({"t":"recording","on":"yes"})");  // only JSON true counts
    command(R"({"t":"recording","on":true})");
    // Four commands give three titles: the second "on" changes nothing, the string "yes" counts as
    // off and restores the plain title, and the last one sets the notice again.
    EXPECT_EQ(rig.windows.titles, (std::vector<std::string>{"Lumora — идёт запись экрана", "Lumora",
                                                            "Lumora — идёт запись экрана"}));
    EXPECT_TRUE(rig.controlSent().empty()) << "no reply to a recording notice";
    // The notice is still on when the session ends, so the plain title has to come from the
    // teardown and not from a command.
    rig.endByBroker("s1", "support");
    EXPECT_EQ(rig.windows.titles.back(), "Lumora");
    finish();
}

TEST_F(ControlTest, PortalSessionHonoursOnlyInput) {
    Incoming fields;
    fields.tarvoSession = true;
    live(fields);
    // A portal session drops the lock, restart and recording commands without a reply, not even a
    // refusal; only the text typed at the end has an effect.
    command(R"({"t":"action","name":"lock"})");
    command(R"({"t":"reboot"})");
    command(R"({"t":"recording","on":true})");
    command(R"({"t":"text","text":"hi"})");
    EXPECT_TRUE(rig.actions.calls.empty());
    EXPECT_TRUE(rig.windows.titles.empty());
    EXPECT_TRUE(rig.sent("session.reboot").empty());
    EXPECT_FALSE(rig.input.batches.empty());
    EXPECT_TRUE(rig.controlSent().empty());
    finish();
}

TEST_F(ControlTest, PointerHeldByTheSpecialistIsReleasedAtTheEnd) {
    live();
    // No matching "up" follows, so without a release at the end the user's left button would stay
    // pressed after the session.
    command(R"({"t":"down","x":0.2,"y":0.2})");
    EXPECT_TRUE(rig.service->executor().leftButtonHeld());
    QCoro::waitFor(rig.service->endSession());
    EXPECT_FALSE(rig.service->executor().leftButtonHeld());
    finish();
}

TEST_F(ControlTest, RebootAcknowledgedInTimeIsResumable) {
    live();
    command(R"({"t":"reboot"})");
    EXPECT_EQ(rig.sent("session.reboot"),
              std::vector<Json>{Json::parse(R"({"type":"session.reboot","sessionId":"s1"})")});
    // The service counts as rebooting from the request on, before the broker has answered.
    EXPECT_TRUE(rig.service->rebooting());
    // One second is within the 3 s wait, so the acknowledgement below is in time and the reply
    // promises a resumed session.
    rig.advance(1s);
    rig.deliver(protocol::SessionRebooting("s1", rig.clock.now() + 10min).toJson());
    EXPECT_EQ(rig.controlSent(),
              std::vector<Json>{result("reboot", true,
                                       "Устройство перезагружается. Подтвердите подключение на "
                                       "устройстве, когда оно снова будет в сети")});
    EXPECT_EQ(rig.service->session()->status, "Перезагрузка по запросу специалиста…");
    // The restart is called 300 ms after the reply was sent: at 299 ms nothing may have happened
    // yet, and one more millisecond triggers it.
    rig.advance(299ms);
    EXPECT_TRUE(rig.actions.calls.empty());
    rig.advance(1ms);
    EXPECT_EQ(rig.actions.calls, std::vector<std::string>{"reboot"});
    EXPECT_TRUE(rig.autostart.armed) << "the program comes back once after the restart";

    // The machine goes down with the link: lost-link outcome, no rating.
    rig.link().drop();
    EXPECT_EQ(rig.service->outcome(), "Связь с сервером потеряна, сеанс завершён");
    EXPECT_EQ(rig.service->ratingPrompt(), nullptr);
    // Only the engine is checked, since a lost link leaves its reconnect timer running and
    // leftOver() would report it.
    EXPECT_EQ(rig.engine.describeOpen(), "nothing open");
}

TEST_F(ControlTest, RebootWithoutAcknowledgementRestartsWithoutResume) {
    live();
    core::LogCapture log;
    command(R"({"t":"reboot"})");
    // One millisecond short of the 3 s wait the specialist has heard nothing; the next one ends
    // the wait and the restart goes on with a reply that asks for a new code.
    rig.advance(2999ms);
    EXPECT_TRUE(rig.controlSent().empty());
    rig.advance(1ms);
    EXPECT_TRUE(
        log.contains("[device] no session.rebooting from the broker; restarting without resume"));
    EXPECT_EQ(rig.controlSent(),
              std::vector<Json>{result("reboot", true,
                                       "Устройство перезагружается. После перезагрузки "
                                       "подключитесь по новому коду")});
    // A late acknowledgement changes nothing.
    rig.deliver(protocol::SessionRebooting("s1", rig.clock.now() + 10min).toJson());
    // The 300 ms count from the end of the wait. Exactly one call shows that the late
    // acknowledgement did not start a second restart.
    rig.advance(300ms);
    EXPECT_EQ(rig.actions.calls, std::vector<std::string>{"reboot"});
    finish();
}

TEST_F(ControlTest, FailedRestartIsCancelledAndTheSessionGoesOn) {
    live();
    // An entry in outcomes makes the fake action fail with this text, which then appears in the
    // reply.
    rig.actions.outcomes["reboot"] = "нет прав";
    command(R"({"t":"reboot"})");
    rig.deliver(protocol::SessionRebooting("s1", rig.clock.now() + 10min).toJson());
    // Reads away the reply that announced the restart, so the check below sees just the failure
    // that follows it.
    rig.controlSent();
    rig.advance(300ms);
    EXPECT_FALSE(rig.service->rebooting());
    // The broker was already told to expect a restart, so a failed one has to be taken back with a
    // message of its own.
    EXPECT_EQ(
        rig.sent("session.reboot_cancel"),
        std::vector<Json>{Json::parse(R"({"type":"session.reboot_cancel","sessionId":"s1"})")});
    EXPECT_EQ(rig.controlSent(),
              std::vector<Json>{result("reboot", false, "Перезагрузка не запущена: нет прав")});
    EXPECT_FALSE(rig.autostart.armed) << "no restart, so no start at the next login";
    EXPECT_EQ(rig.service->session()->status, "Экран показывается");
    // Not rebooting any more, so an end is rated again.
    QCoro::waitFor(rig.service->endSession());
    EXPECT_NE(rig.service->ratingPrompt(), nullptr);
    finish();
}

TEST_F(ControlTest, RebootOfASessionThatEndedMeanwhileDoesNotRestart) {
    live();
    command(R"({"t":"reboot"})");
    rig.endByBroker("s1", "support");
    // The first step outlasts the 3 s wait for the broker and the second the 300 ms before the
    // restart, so both timers would have fired if the ended session had left them.
    rig.advance(3s);
    rig.advance(1s);
    EXPECT_TRUE(rig.actions.calls.empty());
    EXPECT_FALSE(rig.service->rebooting());
    EXPECT_FALSE(rig.autostart.armed);
    finish();
}

TEST_F(ControlTest, RestartIsRefusedWhenTheProgramCouldNotComeBackAfterIt) {
    live();
    // The one-time start cannot be written now. The broker must not be asked at all in that case,
    // or it would hold a session for a machine that does not bring the program back.
    rig.autostart.writable = false;
    command(R"({"t":"reboot"})");
    EXPECT_TRUE(rig.sent("session.reboot").empty());
    EXPECT_FALSE(rig.service->rebooting());
    EXPECT_EQ(rig.controlSent(),
              std::vector<Json>{result("reboot", false,
                                       "Перезагрузка не запущена: не удалось включить запуск "
                                       "Lumora после перезагрузки")});
    // Longer than the 3 s wait and the 300 ms delay together, so a restart that was merely
    // postponed would show.
    rig.advance(5s);
    EXPECT_TRUE(rig.actions.calls.empty());

    // Started at every login anyway: nothing needs writing.
    rig.autostart.standing = true;
    // Writing is still impossible here, but the standing start makes it unnecessary: the restart
    // goes through and the one-time start stays unarmed.
    command(R"({"t":"reboot"})");
    rig.deliver(protocol::SessionRebooting("s1", rig.clock.now() + 10min).toJson());
    rig.advance(300ms);
    EXPECT_EQ(rig.actions.calls, std::vector<std::string>{"reboot"});
    EXPECT_FALSE(rig.autostart.armed);
}

TEST(ScreenFilterTest, RefusedAbsentOrFailingFilterIsLoggedAndIgnored) {
    struct Case {
        const char* name;
        platform::MethodHandler handler;
        const char* logged;
    };
    // The filter is optional, and it can be missing in three ways: the host answers false, there
    // is no handler, or the call throws. The first two are logged alike; a throw has a line of its
    // own.
    const Case cases[] = {
        {"refused",
         [](std::string, platform::MethodValue) -> QCoro::Task<platform::MethodResult> {
             co_return platform::MethodResult::success(false);
         },
         "[device] screen filter unavailable"},
        {"absent", {}, "[device] screen filter unavailable"},
        {"failing",
         [](std::string, platform::MethodValue) -> QCoro::Task<platform::MethodResult> {
             throw std::runtime_error("plug-in gone");
             // Not reached, but a lambda without co_return or co_await is no coroutine. The
             // exception would then leave the call itself instead of passing through the task.
             co_return platform::MethodResult::success(true);
         },
         "[device] screen filter skipped"},
    };
    for (const auto& c : cases) {
        DeviceRig rig;
        // Set before the session starts, because the filter is attached during the session and the
        // handler must be in place by then.
        rig.messenger.setMethodHandler("lumora/screen_filter", c.handler);
        core::LogCapture log;
        rig.connect();
        rig.startAllowed("s1");
        rig.goLive();
        EXPECT_TRUE(log.contains(c.logged)) << c.name;
        // A missing filter must not stop the session: the screen is shown all the same.
        EXPECT_EQ(rig.service->session()->status, "Экран показывается") << c.name;
        QCoro::waitFor(rig.service->endSession());
        rig.closeRating();
        EXPECT_EQ(rig.leftOver(), "nothing open") << c.name;
    }
}

TEST_F(ControlTest, RestartThatLeftTheMachineUpBlocksOnlyItsOwnSessionsRating) {
    live();
    command(R"({"t":"reboot"})");
    rig.deliver(protocol::SessionRebooting("s1", rig.clock.now() + 10min).toJson());
    rig.advance(300ms);
    // The call succeeded but the fake machine stays up, so the service is still marked as
    // rebooting when the session ends.
    ASSERT_EQ(rig.actions.calls, std::vector<std::string>{"reboot"});
    rig.endByBroker("s1", "support");
    EXPECT_EQ(rig.service->ratingPrompt(), nullptr) << "the restart was under way";

    // A new session must clear the rebooting mark; otherwise the end of "s2" would be taken for
    // part of the old restart and not be rated.
    rig.startAllowed("s2");
    rig.goLive();
    EXPECT_FALSE(rig.service->rebooting());
    rig.endByBroker("s2", "support");
    EXPECT_NE(rig.service->ratingPrompt(), nullptr);
    finish();
}
