// The system commands' exact command lines and how shutdown.exe's answer is read, with the
// stand-in program in the places of shutdown.exe, taskmgr.exe and explorer.exe.
#include <gtest/gtest.h>

#include <optional>

#include "platform/system_actions.h"
#include "tests/win/support/win_test.h"

using lumora::platform::SystemActions;
using lumora::wintest::finishBackgroundCalls;
using lumora::wintest::StandIn;

namespace {

// Runs one action and gives its outcome once its answer has come.
template <class Action>
SystemActions::Outcome outcomeOf(Action action) {
    auto actions = SystemActions::create(lumora::wintest::unusedRunner());
    std::optional<SystemActions::Outcome> got;
    action(*actions, [&](SystemActions::Outcome outcome) { got = std::move(outcome); });
    finishBackgroundCalls();
    EXPECT_TRUE(got.has_value());
    return got.value_or(SystemActions::Outcome{"no answer"});
}

}  // namespace

TEST(SystemActions, SignOutAndRestartRunShutdownWithTheirArguments) {
    StandIn standIn;
    EXPECT_EQ(outcomeOf([](SystemActions& a, auto done) { a.signOut(done); }), std::nullopt);
    EXPECT_EQ(outcomeOf([](SystemActions& a, auto done) { a.reboot(done); }), std::nullopt);
    EXPECT_EQ(standIn.started(2),
              (std::vector<std::wstring>{L"shutdown.exe /l", L"shutdown.exe /r /f /t 0"}));
}

TEST(SystemActions, ShutdownsRefusalIsItsOutputInTheOemCodePageOrItsExitCode) {
    struct Case {
        std::string say;
        int exit;
        std::string outcome;
    } cases[] = {
        {"\r\nОтказано в доступе. (5)\r\n", 5, "Отказано в доступе. (5)"},
        {" \r\n", 1190, "shutdown.exe завершился с кодом 1190"},
        {"Ничего не случилось", 0, ""},  // exit code 0: done, whatever it said
    };
    for (const Case& c : cases) {
        StandIn standIn(c.say, c.exit);
        const auto outcome = outcomeOf([](SystemActions& a, auto done) { a.reboot(done); });
        EXPECT_EQ(outcome.value_or(""), c.outcome) << c.say;
    }
}

TEST(SystemActions, TaskManagerAndSettingsStartWithoutWaiting) {
    StandIn standIn("", 3);  // its exit code is never read
    EXPECT_EQ(outcomeOf([](SystemActions& a, auto done) { a.taskManager(done); }), std::nullopt);
    const auto started = standIn.started(1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].ends_with(L"\\taskmgr.exe\"")) << started[0];
    // wine's own explorer takes "ms-settings:" (a stand-in there would take its desktop too).
    EXPECT_EQ(outcomeOf([](SystemActions& a, auto done) { a.openSettings(done); }), std::nullopt);
}

TEST(SystemActions, LockSaysWhyItFailed) {
    // wine cannot lock a session: only the failure's text is checked here.
    const auto outcome = outcomeOf([](SystemActions& a, auto done) { a.lock(done); });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->starts_with("Не удалось запустить LockWorkStation (код ")) << *outcome;
}
