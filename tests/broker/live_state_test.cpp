// labels: broker-cluster
// The cluster's live state on the run's real Redis, three nodes at once: codes claimed
// once across all of them, presence, counters, and what a Redis restart does.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTest>

#include <map>
#include <set>

#include "broker/live/redis_live_state.h"
#include "core/system_clock.h"
#include "tests/broker/cluster_servers.h"

namespace lumora::broker::live {
namespace {

using namespace std::chrono_literals;
using test::ClusterServers;

// Waits for count answers.
bool waitFor(const int& answered, int count, int ms = 20000) {
    // The counter is taken by reference because callbacks raise it while qWaitFor runs the event
    // loop; a copy would never change.
    return QTest::qWaitFor([&] { return answered >= count; }, ms);
}

// Each test its own codes, so tests can share the run's Redis.
std::string unique(const std::string& what) {
    // Built once per process, so the same name gives the same key throughout a run, while the time
    // in milliseconds keeps a later run off keys that are still in Redis.
    static const std::string run =
        std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
        std::to_string(QDateTime::currentMSecsSinceEpoch());
    return what + "-" + run;
}

// Three devices ask for each of 10000 codes, one through each node, which makes 30000 claims in
// flight together. The second half then follows one of those codes through confirm, release and a
// new claim.
TEST(LiveState, TenThousandRacingCodeClaimsOnThreeNodesLeaveNoCodeTwice) {
    core::SystemClock clock;
    const std::string redis = ClusterServers::shared().redisUrl();
    RedisLiveState a(redis, "a", clock), b(redis, "b", clock), c(redis, "c", clock);
    RedisLiveState* nodes[] = {&a, &b, &c};
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.available() && b.available() && c.available(); }));
    constexpr int kCodes = 10000;
    const std::string prefix = unique("race");
    std::map<std::string, std::vector<std::string>> winners;  // code -> devices that won it
    int answered = 0;
    int unavailable = 0;
    for (int i = 0; i < kCodes; ++i) {
        const std::string code = prefix + "-" + std::to_string(i);
        for (int n = 0; n < 3; ++n) {
            const std::string device = "dev-" + std::to_string(n) + "-" + std::to_string(i);
            // The shift by i changes which node asks first: a, b, c for code 0, then b, c, a for
            // code 1. The callback copies code and device because it can run after this pass of
            // the loop has ended, whereas the counters and the map outlive the wait below.
            nodes[(n + i) % 3]->claimCode(code, device, 60s, [&, code, device](Claim claim) {
                ++answered;
                unavailable += claim == Claim::unavailable;
                if (claim == Claim::claimed) {
                    winners[code].push_back(device);
                }
            });
        }
    }
    ASSERT_TRUE(waitFor(answered, 3 * kCodes));
    EXPECT_EQ(unavailable, 0);
    // One entry per code shows that each was won at least once; the check after it, one device per
    // entry, shows that none was won twice.
    EXPECT_EQ(winners.size(), std::size_t(kCodes));
    EXPECT_TRUE(std::all_of(winners.begin(), winners.end(),
                            [](const auto& w) { return w.second.size() == 1; }));

    // At connect time the holder is confirmed and anyone else is not; a released code is
    // free again. Each step waits for the one before: the nodes' links are not ordered
    // among each other.
    const std::string code = prefix + "-0";
    const std::string holder = winners[code].front();
    // Turns a callback call into a plain return value by running the event loop until the answer
    // is in. Without an answer the expectation fails and unavailable is returned, which matches
    // none of the results expected below.
    auto step = [](const std::function<void(std::function<void(Claim)>)>& ask) {
        std::optional<Claim> got;
        ask([&](Claim r) { got = r; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }));
        return got.value_or(Claim::unavailable);
    };
    EXPECT_EQ(step([&](auto done) { a.confirmCode(code, holder, 60s, done); }), Claim::claimed);
    EXPECT_EQ(step([&](auto done) { b.confirmCode(code, "someone-else", 60s, done); }),
              Claim::taken);
    c.releaseCode(code, "someone-else");  // not the holder: changes nothing
    // releaseCode reports nothing back, so the question that follows it goes through the same node
    // c. Asked through another node, it could overtake the release.
    EXPECT_EQ(step([&](auto done) { c.confirmCode(code, holder, 60s, done); }), Claim::claimed);
    c.releaseCode(code, holder);
    EXPECT_EQ(step([&](auto done) { c.claimCode(code, "next", 60s, done); }), Claim::claimed);
}

TEST(LiveState, PresenceAndCountersAreSharedByTheNodes) {
    core::SystemClock clock;
    const std::string redis = ClusterServers::shared().redisUrl();
    RedisLiveState a(redis, "a", clock), b(redis, "b", clock);
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.available() && b.available(); }));
    const std::string device = unique("device");
    const std::string key = unique("wrong:address:192.0.2.7");
    // The outer optional says whether an answer came, the inner one whether a node holds the
    // device. A timeout therefore gives "unanswered" and can't be mistaken for nullopt, the answer
    // for a device that is nowhere.
    auto nodeOf = [](RedisLiveState& asking, const std::string& id) {
        std::optional<std::optional<std::string>> got;
        asking.nodeOf(id, [&](const std::optional<std::string>& node, bool) { got = node; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }));
        return got.value_or("unanswered");
    };
    a.holdPresence({device});
    EXPECT_EQ(nodeOf(b, device), "a");
    b.dropPresence(device);  // not b's device: it stays with a
    EXPECT_EQ(nodeOf(b, device), "a");
    a.dropPresence(device);
    EXPECT_EQ(nodeOf(a, device), std::nullopt);

    std::vector<Count> counts;
    // A missing count is stored as -1 so that it still adds an entry: the wait ends at once and
    // the comparison below fails with a visible value.
    auto counted = [&](std::optional<Count> c) { counts.push_back(c.value_or(Count{-1, -1})); };
    for (RedisLiveState* node : {&a, &b, &a}) {
        node->add(key, 60s, counted);
        // Waiting for each answer before the next add fixes the order, so counts[2] is the third
        // increment, whichever node made it.
        ASSERT_TRUE(QTest::qWaitFor([&, n = counts.size()] { return counts.size() > n; }));
    }
    // Adds two entries, to make five in all: counts[3] for the key added to three times and
    // counts[4] for one never used. A failed peek also adds two, both -1.
    b.peek({key, unique("never-counted")}, [&](const std::optional<std::vector<Count>>& c) {
        for (const Count& one : c.value_or(std::vector<Count>(2, Count{-1, -1}))) {
            counts.push_back(one);
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return counts.size() == 5; }));
    EXPECT_EQ(counts[2].count, 3);
    EXPECT_EQ(counts[3].count, 3);
    // The window is 60 seconds, and the lower bound leaves a slow run almost five seconds between
    // the first add and this peek.
    EXPECT_TRUE(counts[3].secondsLeft > 55 && counts[3].secondsLeft <= 60) << counts[3].secondsLeft;
    EXPECT_EQ(counts[4].count, 0);
}

TEST(LiveState, ARestartedRedisIsReachedAgainAndLostCodesAreClaimedAgainAtConnect) {
    ClusterServers servers;  // its own Redis, so restarting it disturbs no other test
    core::SystemClock clock;
    RedisLiveState a(servers.redisUrl(), "a", clock);
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.available(); }));
    std::vector<Claim> claims;
    a.claimCode("123456", "dev", 60s, [&](Claim c) { claims.push_back(c); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return claims.size() == 1; }));

    servers.stopRedis();
    // The loss has to be noticed before the next claim is made, so that the claim meets a node
    // that knows Redis is gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.available(); }, 5000));
    a.claimCode("654321", "dev", 60s, [&](Claim c) { claims.push_back(c); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return claims.size() == 2; }));

    servers.startRedis();  // empty: it kept nothing
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.available(); }, 5000));
    // Redis has lost the code, so confirming it claims it afresh for "dev". Both requests are sent
    // without waiting in between, and the confirm must come first: "other" then finds the code
    // taken.
    a.confirmCode("123456", "dev", 60s, [&](Claim c) { claims.push_back(c); });
    a.claimCode("123456", "other", 60s, [&](Claim c) { claims.push_back(c); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return claims.size() == 4; }));
    // In order: the first claim, the one made while Redis was down, the confirm after the restart,
    // and the rival claim.
    EXPECT_EQ(claims,
              (std::vector{Claim::claimed, Claim::unavailable, Claim::claimed, Claim::taken}));
}

}  // namespace
}  // namespace lumora::broker::live
