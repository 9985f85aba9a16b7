// labels: platform device
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "core/fake_clock.h"
#include "core/system_clock.h"
#include "platform/system_actions_linux.h"
#include "tests/testkit/fake_process_runner.h"

using namespace std::chrono_literals;
using namespace lumora;
using platform::ProcessResult;
using platform::SystemActions;

namespace {

// The code stays at -1 for ends that bring no exit status, such as a crash or a failed start.
ProcessResult ended(ProcessResult::End end, int code = -1, std::string out = {},
                    std::string err = {}) {
    ProcessResult r;
    r.end = end;
    r.exitCode = code;
    r.standardOutput = std::move(out);
    r.standardError = std::move(err);
    return r;
}

// The runner is built from the clock, so the clock has to be declared first. A scripted run with a
// duration ends only when a test advances that clock.
class SystemActionsTest : public testing::Test {
protected:
    core::FakeClock clock;
    testkit::FakeProcessRunner runner{clock};

    // Runs one action and returns its outcome, or "pending" when it has not answered.
    static std::string outcomeOf(const std::function<void(SystemActions::Done)>& action) {
        // The callback refers to this local, so the helper suits actions that answer before they
        // return.
        std::optional<SystemActions::Outcome> got;
        action([&](SystemActions::Outcome o) { got = std::move(o); });
        if (!got) {
            return "pending";
        }
        // An outcome without a value means success and reads as "ok"; otherwise it holds the
        // message for the user.
        return got->value_or("ok");
    }
};

}  // namespace

TEST_F(SystemActionsTest, RunToEndIsJudgedByExitCodeThenOutputThenCode) {
    auto actions = SystemActions::create(runner);
    const auto lock = [&](auto done) { actions->lock(std::move(done)); };
    using End = ProcessResult::End;
    // Exit code 0 wins whatever was printed. Otherwise trimmed standard output is the message, and
    // when it is blank, as with " \n", the exit code is named instead. Standard error is not shown
    // in either case.
    struct Case {
        ProcessResult result;
        const char* outcome;
    } cases[] = {
        {ended(End::exited, 0, "whatever"), "ok"},
        {ended(End::exited, 1, "  нет сеанса\n", "stderr is not shown"), "нет сеанса"},
        {ended(End::exited, 4, " \n", "Failed to issue method call"),
         "loginctl завершился с кодом 4"},
        {ended(End::crashed), "loginctl завершился аварийно"},
        {ended(End::failedToStart), "Не удалось запустить loginctl"},
    };
    for (const auto& c : cases) {
        // Each lock() call uses up one scripted result, so the push has to come before the call.
        runner.pushResult(c.result);
        EXPECT_EQ(outcomeOf(lock), c.outcome);
    }
    ASSERT_FALSE(runner.calls().empty());
    EXPECT_EQ(runner.calls().front().program, "loginctl");
    EXPECT_EQ(runner.calls().front().args, (std::vector<std::string>{"lock-session"}));

    // A command that hangs is killed at the limit and reported as failed.
    runner.pushExit(0, 1h);
    std::optional<SystemActions::Outcome> late;
    actions->reboot([&](SystemActions::Outcome o) { late = std::move(o); });
    EXPECT_FALSE(late);
    // The scripted run would last an hour, so an answer within 20 s can only come from the time
    // limit.
    clock.advance(20s);
    ASSERT_TRUE(late);
    EXPECT_EQ(*late, "systemctl не завершился вовремя");
    EXPECT_EQ(runner.calls().back().args, (std::vector<std::string>{"reboot"}));
}

TEST_F(SystemActionsTest, SignOutNamesTheSessionFromTheEnvironment) {
    auto actions = SystemActions::create(runner);
    const auto signOut = [&](auto done) { actions->signOut(std::move(done)); };
    // The last argument overwrites an existing value, so the session of the machine running the
    // test does not leak into the expected arguments.
    setenv("XDG_SESSION_ID", "c7", 1);
    runner.pushExit(0);
    EXPECT_EQ(outcomeOf(signOut), "ok");
    EXPECT_EQ(runner.calls().back().args, (std::vector<std::string>{"terminate-session", "c7"}));
    unsetenv("XDG_SESSION_ID");
    runner.pushExit(1);
    EXPECT_EQ(outcomeOf(signOut), "loginctl завершился с кодом 1");
    // Without the variable the session argument is left out altogether, not passed as an empty
    // string.
    EXPECT_EQ(runner.calls().back().args, (std::vector<std::string>{"terminate-session"}));
}

TEST_F(SystemActionsTest, ProgramsAreTheFirstInstalledCandidateStartedDetached) {
    platform::LinuxSystemCommands commands;
    // The first candidate does not exist and the last one does, so picking "sh" shows that the
    // search goes in order and stops at the first hit.
    commands.taskManager = {{"lumora-no-such-program"}, {"sh", "-c", "top"}, {"true"}};
    commands.settings = {{"lumora-no-such-program"}};
    auto actions = platform::createLinuxSystemActions(runner, commands);
    const auto taskManager = [&](auto done) { actions->taskManager(std::move(done)); };
    EXPECT_EQ(outcomeOf(taskManager), "ok");
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_TRUE(runner.calls()[0].detached);
    EXPECT_EQ(runner.calls()[0].program, "sh");
    EXPECT_EQ(runner.calls()[0].args, (std::vector<std::string>{"-c", "top"}));

    // A candidate that is installed but fails to start is reported by name; the search does not
    // move on to "true".
    runner.setStartDetachedResult(false);
    EXPECT_EQ(outcomeOf(taskManager), "Не удалось запустить sh");
    EXPECT_EQ(outcomeOf([&](auto done) { actions->openSettings(std::move(done)); }),
              "Приложение параметров не найдено");
    // Both calls come from the task manager. Settings had no installed candidate, so nothing
    // reached the runner.
    EXPECT_EQ(runner.calls().size(), 2u);
}

TEST(SystemActionsWithRealProcesses, OutputAndExitCodeOfARealCommand) {
    core::SystemClock clock;
    auto runner = platform::ProcessRunner::create(clock);
    platform::LinuxSystemCommands commands;
    // The exit code is 3, but the message must be the trimmed output line; neither the code nor
    // the standard error text may appear.
    commands.lock = {"sh", "-c", "echo '  сеанс не найден  '; echo ignored >&2; exit 3"};
    commands.signOut = {"sh", "-c", "exit 0"};
    commands.reboot = {"lumora-no-such-program"};
    auto actions = platform::createLinuxSystemActions(*runner, commands);

    std::vector<SystemActions::Outcome> outcomes;
    const auto keep = [&](SystemActions::Outcome o) { outcomes.push_back(std::move(o)); };
    actions->lock(keep);
    actions->signOut(keep);
    actions->reboot(keep);
    QElapsedTimer waited;
    waited.start();
    // Answers arrive through the event loop, so it has to be pumped here. The 10 s bound turns a
    // lost answer into a failed check below rather than a hang.
    while (outcomes.size() < 3 && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ASSERT_EQ(outcomes.size(), 3u);
    // The quick ones may finish in any order; compare as a set of texts.
    std::vector<std::string> texts;
    texts.reserve(outcomes.size());
    for (const auto& o : outcomes) {
        texts.push_back(o.value_or("ok"));
    }
    // Strings sort by bytes, which puts ASCII "ok" before the Cyrillic texts and the capital Н
    // before the small с.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"ok", "Не удалось запустить lumora-no-such-program",
                                               "сеанс не найден"}));
}
