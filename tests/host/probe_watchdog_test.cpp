// The watchdog ends a probe whose measurement hangs at 1,350 ms with the best code found
// so far, without running exit handlers or destructors (which would crash under live
// media threads and turn the answer into no result).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <cstdlib>
#include <thread>

#include "host/probe/probe_schedule.h"
#include "host/probe/probe_watchdog.h"

namespace lumora::host {
namespace {

using namespace std::chrono_literals;

// Runs in the death test's child: the first `passing` candidates score, the next one hangs.
[[noreturn]] void probeThatHangs(int passing) {
    // An orderly exit would run this and end the child by a signal instead of the code.
    std::atexit([] { std::abort(); });
    static std::atomic<int> best{1};
    const auto start = ProbeClock::now();
    startProbeWatchdog(start + 1350ms, best);
    ProbeSchedule schedule(start, false);
    int measured = 0;
    runProbeSchedule(
        schedule, best, [] { return ProbeClock::now(); },
        [&](const ProbeCandidate&, ProbeClock::time_point) {
            if (measured++ == passing) {
                for (;;) std::this_thread::sleep_for(1h);
            }
            return ProbeOutcome{20.0 + measured};
        });
    std::exit(3);
}

TEST(ProbeWatchdogDeathTest, EndsAHangingMeasurementWithTheBestSoFar) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int passing;
        int exitCode;
    };
    for (const Case c : {Case{1, 8}, Case{2, 9}, Case{0, 1}}) {
        QElapsedTimer watch;
        watch.start();
        EXPECT_EXIT(probeThatHangs(c.passing), ::testing::ExitedWithCode(c.exitCode), "")
            << c.passing << " passing";
        EXPECT_GE(watch.elapsed(), 1350) << c.passing << " passing";
    }
}

}  // namespace
}  // namespace lumora::host
