/*
 * Checks timers and coroutine sleeps, mostly on a fake clock whose time moves when the test calls
 * advance(), then on the system clock inside a Qt event loop. Callbacks and coroutines append to a
 * vector, so comparing it with the expected one proves both what ran and in which order. A last
 * test lets a detached coroutine throw and reads the log.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "core/detached.h"
#include "core/fake_clock.h"
#include "core/log.h"
#include "core/system_clock.h"

using namespace std::chrono_literals;
using lumora::core::Duration;
using lumora::core::FakeClock;
using lumora::core::Timer;

TEST(FakeClock, FiresDueTimersInDueOrderAndTiesInSetOrder) {
    FakeClock clock;
    std::vector<std::string> fired;
    // Each handle is kept in a variable because destroying a Timer stops it; a discarded result
    // would not live until advance().
    auto a = clock.singleShot(30ms, [&] { fired.push_back("a30"); });
    auto b = clock.singleShot(10ms, [&] { fired.push_back("b10"); });
    auto c = clock.singleShot(10ms, [&] { fired.push_back("c10"); });
    auto p = clock.periodic(15ms, [&] { fired.push_back("p"); });
    clock.advance(29ms);
    // p fires at 15 ms and is re-armed for 30 ms, just outside this 29 ms step.
    EXPECT_EQ(fired, (std::vector<std::string>{"b10", "c10", "p"}));
    clock.advance(1ms);  // at 30 ms, a (set first) fires before the re-armed p
    EXPECT_EQ(fired, (std::vector<std::string>{"b10", "c10", "p", "a30", "p"}));
    EXPECT_FALSE(a.active());
    EXPECT_TRUE(p.active());
    p.cancel();
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(FakeClock, CancelAndDestroyStopTimersEvenFromInsideTheirCallback) {
    FakeClock clock;
    int count = 0;
    Timer self;
    self = clock.periodic(1s, [&] {
        if (++count == 2) {
            // The first firing makes count 1, the second makes it 2 and ends the series, although
            // advance() goes on to 10 s.
            self = Timer();  // drops its own handle mid-callback
        }
    });
    {
        auto scoped = clock.singleShot(1s, [&] { count += 100; });
    }
    clock.advance(10s);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(FakeClock, TimeMovesWithTheTimerThatFires) {
    FakeClock clock;
    auto start = clock.now();
    lumora::core::WallTime seen;
    auto t = clock.singleShot(5s, [&] { seen = clock.now(); });
    clock.advance(1min);
    EXPECT_EQ(seen - start, 5s);
    EXPECT_EQ(clock.now() - start, 1min);
}

namespace {
// A QCoro task starts at the call, so 0 is pushed before the caller sets its own timer.
QCoro::Task<void> sleeper(FakeClock& clock, std::vector<int>& out) {
    out.push_back(0);
    co_await clock.sleep(10s);
    out.push_back(10);
    co_await clock.sleep(5s);
    out.push_back(15);
}
}  // namespace

TEST(FakeClock, ResumedCoroutinesRunBeforeTheNextTimerFires) {
    FakeClock clock;
    std::vector<int> out;
    auto task = sleeper(clock, out);
    // The second sleep must begin at 10 s to end at 15 s. Were the coroutine resumed only after
    // advance() had finished, 12 would come before 10.
    auto later = clock.singleShot(12s, [&] { out.push_back(12); });
    clock.advance(20s);
    EXPECT_EQ(out, (std::vector<int>{0, 10, 12, 15}));
    EXPECT_TRUE(task.isReady());
}

TEST(SystemClock, SingleShotAndSleepRunOnTheEventLoop) {
    lumora::core::SystemClock clock;
    QEventLoop loop;
    std::vector<int> out;
    auto t = clock.singleShot(5ms, [&] { out.push_back(1); });
    // State goes in as parameters, not captures: captures live in the temporary lambda, which is
    // gone before the sleep ends.
    lumora::core::startDetached(
        [](lumora::core::Clock& c, std::vector<int>& o, QEventLoop& l) -> QCoro::Task<void> {
            co_await c.sleep(20ms);
            o.push_back(2);
            l.quit();
        }(clock, out, loop),
        "[test] sleep");
    // Ends the loop after 2 s if the sleep does not, so a failure shows as a wrong vector instead
    // of a hang.
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(out, (std::vector<int>{1, 2}));
}

TEST(Detached, AFailureBecomesOneLogLine) {
    lumora::core::LogCapture log;
    lumora::core::startDetached(
        []() -> QCoro::Task<void> {
            throw std::runtime_error("boom\nagain");
            // Unreachable, but it makes the lambda a coroutine; otherwise the throw would leave
            // the call itself before any task existed.
            co_return;
        }(),
        "[device] approval");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[device] approval failed: boom again"}));
}
