/*
 * Runs real shell commands through ProcessRunner to check exit codes, captured output, time
 * limits, crashes and detached starts, then checks the fake runner that other tests script. The
 * real runs use the system clock and wait for the result. The fake one runs on a FakeClock, so its
 * timings are exact and nothing really sleeps.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "core/fake_clock.h"
#include "core/system_clock.h"
#include "platform/process_runner.h"
#include "tests/testkit/fake_process_runner.h"

using namespace std::chrono_literals;
using lumora::platform::ProcessResult;
using lumora::platform::ProcessRunner;
using End = ProcessResult::End;

namespace {

// The script is a single argument after -c, so the shell does the parsing, including the
// redirections. The default limit only stops a hanging test; cases about time pass their own.
ProcessResult runSh(ProcessRunner& runner, const std::string& script,
                    lumora::core::Duration limit = 10s) {
    return QCoro::waitFor(runner.run("/bin/sh", {"-c", script}, limit));
}

}  // namespace

TEST(ProcessRunner, GivesExitCodeAndBothStreams) {
    lumora::core::SystemClock clock;
    auto runner = ProcessRunner::create(clock);
    auto r = runSh(*runner, "echo out; echo err >&2; printf 'no newline'; exit 3");
    EXPECT_EQ(r.end, End::exited);
    EXPECT_EQ(r.exitCode, 3);
    // Output is kept byte for byte: echo's newline stays and none is added after the printf text.
    EXPECT_EQ(r.standardOutput, "out\nno newline");
    EXPECT_EQ(r.standardError, "err\n");
}

TEST(ProcessRunner, DrainsOutputFarLargerThanAPipe) {
    lumora::core::SystemClock clock;
    auto runner = ProcessRunner::create(clock);
    // 4 MiB on each stream: a runner that read only at the end would deadlock here.
    auto r = runSh(*runner, "head -c 4194304 /dev/zero; head -c 4194304 /dev/zero >&2");
    EXPECT_EQ(r.end, End::exited);
    // The bytes are all NUL, so the full size also shows that the output is not cut at the first
    // zero.
    EXPECT_EQ(r.standardOutput.size(), 4194304u);
    EXPECT_EQ(r.standardError.size(), 4194304u);
}

TEST(ProcessRunner, KillsAtTheTimeLimitAndKeepsOutputSoFar) {
    lumora::core::SystemClock clock;
    auto runner = ProcessRunner::create(clock);
    QElapsedTimer elapsed;
    elapsed.start();
    // With exec, sleep takes over the shell's process, so the kill hits it directly. As a separate
    // child it could live on and hold the output pipe open.
    auto r = runSh(*runner, "echo started; exec sleep 30", 300ms);
    EXPECT_EQ(r.end, End::timedOut);
    EXPECT_FALSE(r.exited());
    // Loose enough for a slow machine, yet far below the 30 s that sleep would take.
    EXPECT_LT(elapsed.elapsed(), 5000);
    EXPECT_EQ(r.standardOutput, "started\n");
}

TEST(ProcessRunner, TellsCrashAndFailureToStartFromAnExit) {
    lumora::core::SystemClock clock;
    auto runner = ProcessRunner::create(clock);
    // $$ is the shell's own process id, so the started program itself dies by the signal instead
    // of exiting with a code.
    auto crashed = runSh(*runner, "kill -SEGV $$");
    EXPECT_EQ(crashed.end, End::crashed);

    auto missing = QCoro::waitFor(runner->run("/no/such/program", {}, 5s));
    EXPECT_EQ(missing.end, End::failedToStart);
    EXPECT_NE(missing.error.find("/no/such/program"), std::string::npos);
}

TEST(ProcessRunner, StartsDetachedProgramsThatOutliveTheCall) {
    lumora::core::SystemClock clock;
    auto runner = ProcessRunner::create(clock);
    QTemporaryDir dir;
    QString marker = dir.filePath("ran");
    ASSERT_TRUE(runner->startDetached("/bin/sh",
                                      {"-c", "sleep 0.2; touch '" + marker.toStdString() + "'"}));
    // The detached script is not waited for, so its marker file is polled, for up to 50 * 100 ms =
    // 5 s.
    for (int i = 0; i < 50 && !QFile::exists(marker); ++i) {
        QThread::msleep(100);
    }
    EXPECT_TRUE(QFile::exists(marker));
    EXPECT_FALSE(runner->startDetached("/no/such/program", {}));
}

TEST(FakeProcessRunner, AnswersScriptedResultsOnTheClockAndTimesOutAtTheLimit) {
    lumora::core::FakeClock clock;
    lumora::testkit::FakeProcessRunner runner(clock);
    // Results are handed out in the order they were pushed: the first run exits with 9 after 500
    // ms, the second would exit with 0 after 2 s.
    runner.pushExit(9, 500ms);
    runner.pushExit(0, 2s);

    auto first = runner.run("lumora", {"--probe-video"}, 1350ms);
    auto second = runner.run("lumora", {"--probe-video"}, 1350ms);
    // Both runs start before the clock moves, so both limits count from zero: 499 + 1 + 850 = 1350
    // ms.
    EXPECT_EQ(runner.running(), 2);
    clock.advance(499ms);
    EXPECT_FALSE(first.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(first.isReady());
    EXPECT_EQ(QCoro::waitFor(std::move(first)).exitCode, 9);
    clock.advance(850ms);  // the second reaches its 1350 ms limit before its 2 s exit
    ASSERT_TRUE(second.isReady());
    EXPECT_EQ(QCoro::waitFor(std::move(second)).end, End::timedOut);

    // Both scripted results are used up. This run fails without any clock advance, but is still
    // recorded as the third call.
    auto unscripted = QCoro::waitFor(runner.run("x", {}, 1s));
    EXPECT_EQ(unscripted.end, End::failedToStart);
    ASSERT_EQ(runner.calls().size(), 3u);
    EXPECT_EQ(runner.calls()[0].args, std::vector<std::string>{"--probe-video"});
    EXPECT_EQ(runner.calls()[0].timeLimit, 1350ms);
}
