/*
 * Checks how a deadline is cut to a cap and how its remaining time and fraction shrink. The
 * current time is passed into each call, so a fake clock or one fixed instant is enough to test
 * it.
 */
#include <gtest/gtest.h>

#include "core/deadline.h"
#include "core/fake_clock.h"

using namespace std::chrono_literals;
using lumora::core::Deadline;
using lumora::core::FakeClock;
using lumora::core::WallTime;

TEST(Deadline, TotalIsTargetMinusNowClampedIntoZeroAndCap) {
    const WallTime now = FakeClock::defaultStart();
    struct Case {
        WallTime target;
        std::chrono::milliseconds cap;
        Deadline::Span total;
    } cases[] = {
        {now + 90s, 120s, 90s},         // inside the cap
        {now + 1h, 120s, 120s},         // broker clock ahead: capped
        {now - 5s, 120s, 0s},           // already past
        {now + 30s, -10s, 0s},          // nonsense cap counts as zero
        {WallTime::max(), 600s, 600s},  // far future must not overflow
        {WallTime::min(), 600s, 0s},
    };
    for (const auto& c : cases) {
        const Deadline d(c.target, c.cap, now);
        EXPECT_EQ(d.total(), c.total);
        EXPECT_EQ(d.start(), now);
        // at() is the clamped end and not the target: a target one hour ahead with a 120 s cap
        // ends at now + 120 s.
        EXPECT_EQ(d.at(), now + c.total);
    }
}

TEST(Deadline, RemainingAndFractionFollowTheClock) {
    FakeClock clock;
    const Deadline d(clock.now() + 60s, 60s, clock);
    EXPECT_DOUBLE_EQ(d.fraction(clock.now()), 1.0);
    clock.advance(15s);
    // After 15 of 60 s, 45 s remain, and 45 / 60 gives 0.75.
    EXPECT_EQ(d.remaining(clock.now()), 45s);
    EXPECT_DOUBLE_EQ(d.fraction(clock.now()), 0.75);
    clock.advance(1h);
    EXPECT_EQ(d.remaining(clock.now()), 0s);
    EXPECT_DOUBLE_EQ(d.fraction(clock.now()), 0.0);
}

TEST(Deadline, FractionOfAnEmptyOrSubMillisecondTotalIsZero) {
    const WallTime now = FakeClock::defaultStart();
    EXPECT_DOUBLE_EQ(Deadline(now, 120s, now).fraction(now), 0.0);
    // At the start the fraction is normally 1.0, but a total of 500 µs counts as zero.
    EXPECT_DOUBLE_EQ(Deadline(now + 500us, 120s, now).fraction(now), 0.0);
}
