// labels: quality
// The policy's worked traces and boundary values: one reading per step, the profile
// after each step as W (weak), L (limited), N (normal).
#include <gtest/gtest.h>

#include "app/device/screen_policy.h"

namespace lumora::device {
namespace {

// An empty field means that the value was not measured, which is different from a measured 0. The
// rate is in kilobits here and is converted when it is passed to the policy.
struct Reading {
    std::optional<double> kbps;
    std::optional<double> loss;
    std::optional<std::int64_t> rtt;
};

char letter(ScreenProfile p) {
    return p == ScreenProfile::weak ? 'W' : p == ScreenProfile::limited ? 'L' : 'N';
}

std::vector<Reading> times(int n, Reading r) {
    return std::vector<Reading>(n, r);
}

std::vector<Reading> operator+(std::vector<Reading> a, const std::vector<Reading>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ScreenPolicy, TracesAndBoundaries) {
    const Reading none{};
    const Reading clean{3000, 0, 40};
    const auto loss = [](double l) { return Reading{std::nullopt, l, std::nullopt}; };
    const auto rtt = [](std::int64_t r) { return Reading{std::nullopt, std::nullopt, r}; };
    // Loss is a measured 0 but the round trip stays unmeasured, so the upgrade at 2000 kbps also
    // shows that a missing round trip does not hold the policy back.
    const auto kbps = [](double k) { return Reading{k, 0, std::nullopt}; };
    // A downgrade takes two bad readings in a row: the first still gives N, the second moves.
    const auto toLimited = times(2, loss(3));  // "NL"
    const auto toWeak = times(2, loss(7));     // "NW"
    struct Case {
        const char* name;
        std::vector<Reading> readings;
        const char* profiles;
    };
    // In the worked trace two readings at loss 4 give N, L and two at loss 7 give L, W. Six clean
    // ones then give W, W, L, L, L, N: an upgrade takes three good readings, and the count starts
    // again after each step. Loss 1.5 is neither bad nor good, so it breaks both kinds of streak.
    const std::vector<Case> cases = {
        {"worked trace", times(2, loss(4)) + times(2, loss(7)) + times(6, clean), "NLLWWWLLLN"},
        {"one bad reading resets the upgrade streak",
         toLimited + times(2, clean) + times(1, loss(1.5)) + times(3, clean), "NLLLLLLN"},
        {"no measurement never moves", toLimited + times(5, none), "NLLLLLL"},
        {"no estimate: loss 3 down, loss 0.5 with rtt 100 up",
         toLimited + times(3, Reading{std::nullopt, 0.5, 100}), "NLLLN"},
        {"1200 kbps stays limited, 2000 kbps upgrades", times(5, kbps(1200)) + times(3, kbps(2000)),
         "NLLLLLLN"},
        {"rtt 350 is weak", times(2, rtt(350)), "NW"},
        {"rtt 349 is limited", times(2, rtt(349)), "NL"},
        {"loss 5 is weak", times(2, loss(5)), "NW"},
        {"loss 1 blocks an upgrade", toLimited + times(3, loss(1)), "NLLLL"},
        {"rtt 150 blocks an upgrade, 149 does not",
         toLimited + times(3, rtt(150)) + times(3, rtt(149)), "NLLLLLLN"},
        {"normal straight to weak", times(2, kbps(600)), "NW"},
        {"weak climbs one step at a time", toWeak + times(3, clean), "NWWWL"},
        {"from weak 700 kbps lacks headroom, 800 has it",
         toWeak + times(3, kbps(700)) + times(3, kbps(800)), "NWWWWWWL"},
        {"a downgrade streak is broken by a good reading",
         {loss(3), clean, loss(3), loss(1.5), loss(3)},
         "NNNNN"},
    };
    for (const auto& c : cases) {
        // The policy remembers its profile and streaks, so each case needs a fresh one.
        ScreenPolicy policy;
        std::string got;
        for (const auto& r : c.readings) {
            // The policy takes bits per second, so 1200 becomes 1,200,000. A missing estimate is
            // passed on as missing, because 0 would read as no bandwidth at all.
            got += letter(policy.update(
                r.kbps ? std::optional<double>(*r.kbps * 1000) : std::nullopt, r.loss, r.rtt));
        }
        EXPECT_EQ(got, c.profiles) << c.name;
    }
}

}  // namespace
}  // namespace lumora::device
