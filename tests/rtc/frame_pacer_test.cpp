// When the screen capturer grabs: changes at once within the budget of frames a second,
// evenly under a fast painter, and a change beyond the budget shown by the next grab.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "rtc/gst/frame_pacer.h"

namespace lumora::rtc::gst {
namespace {

struct Grabs {
    std::vector<std::int64_t> grabs;
    std::vector<std::int64_t> waits;  // per change: until the first grab that shows it
};

// Drives the pacer as the capture loop does: each change is seen when it happens, a due
// grab happens at once.
Grabs drive(const std::vector<std::int64_t>& changes, std::int64_t until, int fps = 15) {
    FramePacer pacer(fps);
    Grabs run;
    std::vector<std::int64_t> waiting;
    auto grab = [&](std::int64_t at) {
        pacer.grabbed(at);
        run.grabs.push_back(at);
        for (const auto c : waiting) run.waits.push_back(at - c);
        waiting.clear();
    };
    std::size_t next = 0;
    for (std::int64_t now = 0; now <= until; ++now) {
        for (; next < changes.size() && changes[next] == now; ++next) {
            waiting.push_back(now);
            pacer.changed(now);
        }
        if (pacer.due(now))
            grab(now);
    }
    return run;
}

// Changes every `period` ms (rounded to the millisecond) until `until`.
std::vector<std::int64_t> every(double period, std::int64_t until) {
    std::vector<std::int64_t> at;
    for (double t = 0; t < static_cast<double>(until); t += period) at.push_back(std::llround(t));
    return at;
}

std::vector<std::int64_t> painter(double fps, std::int64_t until) {
    return every(1000.0 / fps, until);
}

int mostInAnySecond(const std::vector<std::int64_t>& grabs) {
    int most = 0;
    for (std::size_t i = 0; i < grabs.size(); ++i) {
        const auto end = std::lower_bound(grabs.begin(), grabs.end(), grabs[i] + 1000);
        most = std::max(most, static_cast<int>(end - grabs.begin() - std::ptrdiff_t(i)));
    }
    return most;
}

double share(const std::vector<std::int64_t>& waits, std::int64_t atMost) {
    return double(std::count_if(waits.begin(), waits.end(), [&](auto w) { return w <= atMost; })) /
           double(waits.size());
}

TEST(FramePacer, GrabsChangesAtOnceWithinTheBudget) {
    struct Case {
        double fps;
        double atOnce;  // the share of changes grabbed the moment they happen, at least
        std::int64_t longestWait;
    };
    const std::vector<Case> cases = {
        {10, 1.0, 0},
        {14, 1.0, 0},
        // 15 changes span 921 ms: one in sixteen waits for the next change.
        {15.2, 0.9, 66},
        // Every other change has its own grab, the one between shows with the next.
        {30, 0.45, 67},
    };
    for (const auto& c : cases) {
        const Grabs run = drive(painter(c.fps, 22000), 22100);
        EXPECT_LE(mostInAnySecond(run.grabs), 15) << c.fps;
        EXPECT_GE(share(run.waits, 0), c.atOnce) << c.fps;
        EXPECT_LE(*std::max_element(run.waits.begin(), run.waits.end()), c.longestWait) << c.fps;
    }
}

TEST(FramePacer, SamplesAFastPainterEvenly) {
    const Grabs run = drive(painter(60, 10000), 10100);
    EXPECT_LE(mostInAnySecond(run.grabs), 15);
    EXPECT_GE(run.grabs.size(), 140u);
    for (std::size_t i = 1; i < run.grabs.size(); ++i)
        // A frame period and the painter's own interval at most: no burst and then a pause.
        EXPECT_LE(run.grabs[i] - run.grabs[i - 1], 66 + 17) << i;
}

TEST(FramePacer, ShowsTheLastChangeBeyondTheBudgetWhenTheScreenStaysStill) {
    // A burst: the second change comes 10 ms after the first, then nothing.
    Grabs run = drive({0, 10}, 500);
    EXPECT_EQ(run.grabs, (std::vector<std::int64_t>{0, 76}));  // a frame period after it

    // Changes faster than the budget, then nothing: the last one still shows, within a
    // frame period.
    const std::vector<std::int64_t> burst = every(25, 1000);
    run = drive(burst, 3000);
    EXPECT_LE(mostInAnySecond(run.grabs), 15);
    EXPECT_GE(run.grabs.back(), burst.back());
    EXPECT_LE(run.grabs.back(), burst.back() + 66);

    // A still screen asks for nothing.
    FramePacer pacer(15);
    pacer.changed(0);
    pacer.grabbed(0);
    EXPECT_FALSE(pacer.grabAt());
}

}  // namespace
}  // namespace lumora::rtc::gst
