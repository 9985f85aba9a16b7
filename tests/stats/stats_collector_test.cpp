/*
 * Drives StatsCollector on a fake clock with a scripted probe, and reads the results back from the
 * day files. Enabling it checks at once and then every 10 seconds; each result is written under
 * the moment its check began. Collectors that share a folder take turns, and one gives up the
 * folder only when it is off and its last check has ended. Time moves only through
 * clock.advance(), so the numbers of calls and the timestamps are exact.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/stats/stats_collector.h"
#include "core/fake_clock.h"
#include "core/log.h"
#include "tests/stats/stats_test_support.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::stats;
using namespace lumora::stats::testing;

namespace {

// A probe that takes a set time on the fake clock and then gives a set result.
class ScriptedProbe {
public:
    // Keeps a reference, so the clock must outlive the probe.
    explicit ScriptedProbe(core::Clock& clock) : clock_(clock) {}

    core::Duration takes = 0ms;
    std::optional<core::Duration> result = 42ms;
    int calls = 0;

    StatsCollector::Probe probe() {
        // The function holds a bare pointer to this object, so the ScriptedProbe must outlive any
        // collector that uses it.
        return [this] { return run(this); };
    }

private:
    // Static with self as a parameter: a coroutine keeps its parameters in its own frame, while a
    // lambda's captures would be lost with the lambda object.
    static QCoro::Task<std::optional<core::Duration>> run(ScriptedProbe* self) {
        ++self->calls;
        // With no time to take, the probe finishes without suspending, so a call and its result
        // are there as soon as the check starts.
        if (self->takes > 0ms) {
            co_await self->clock_.sleep(self->takes);
        }
        co_return self->result;
    }
    core::Clock& clock_;
};

class StatsCollectorTest : public ::testing::Test {
protected:
    LocalZone zone{"Europe/Moscow"};  // UTC+3 all year
    QTemporaryDir home;
    // 23:00:00 local time, an hour before midnight. The last argument is the offset from UTC in
    // hours and has to agree with the zone above.
    core::FakeClock clock{localMoment(2025, 3, 7, 23, 0, 0, 3)};
    StatsStore store{home.filePath("stats").toStdString()};
    ScriptedProbe probe{clock};

    std::unique_ptr<StatsCollector> collector(ScriptedProbe& which) {
        return std::make_unique<StatsCollector>(store, which.probe(), clock,
                                                QStringLiteral("https://probe.test/"));
    }
    std::vector<std::string> linesOf(QDate day) const { return fileLines(store.fileForDay(day)); }
};

}  // namespace

TEST_F(StatsCollectorTest, EnablingTwiceKeepsOneTimerAndOffThenOnChecksAtOnce) {
    auto stats = collector(probe);
    stats->setEnabled(true);
    EXPECT_EQ(probe.calls, 1) << "the first check runs at once";
    // Compared with itself after the second call, so the test does not depend on how many timers
    // one collector needs.
    const std::size_t timers = clock.pendingTimers();
    stats->setEnabled(true);
    EXPECT_EQ(clock.pendingTimers(), timers);
    EXPECT_EQ(probe.calls, 1);

    clock.advance(20s);
    // One check at once and one each at 10 s and 20 s make 3. A doubled timer would give more.
    EXPECT_EQ(probe.calls, 3) << "one check per period, not two";
    stats->setEnabled(false);
    EXPECT_FALSE(stats->running());
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(30s);
    EXPECT_EQ(probe.calls, 3);

    stats->setEnabled(true);
    EXPECT_EQ(probe.calls, 4) << "switching on again checks without waiting a period";
    // The gap from :20 to :50 is the 30 seconds spent switched off; the last line is the check
    // made on switching on again.
    EXPECT_EQ(
        linesOf(QDate(2025, 3, 7)),
        (std::vector<std::string>{"2025-03-07 23:00:00\tok\t42", "2025-03-07 23:00:10\tok\t42",
                                  "2025-03-07 23:00:20\tok\t42", "2025-03-07 23:00:50\tok\t42"}));
}

TEST_F(StatsCollectorTest, ASlowCheckBeforeMidnightIsLoggedOnItsDayAndTheTickDuringItIsSkipped) {
    // The first check runs from 23:59:59 to 00:00:11, so the tick at 10 s is skipped. The tick at
    // 20 s starts the second check at 00:00:19, which ends at 32 s, within the 35 s advanced in
    // all.
    clock.setWallTime(localMoment(2025, 3, 7, 23, 59, 59, 3));
    probe.takes = 12s;
    probe.result = std::nullopt;
    auto stats = collector(probe);
    stats->setEnabled(true);
    clock.advance(10s);
    EXPECT_EQ(probe.calls, 1) << "the tick at 10 s finds the first check still running";
    clock.advance(25s);
    EXPECT_EQ(probe.calls, 2);

    EXPECT_EQ(linesOf(QDate(2025, 3, 7)), std::vector<std::string>{"2025-03-07 23:59:59\tfail\t"});
    EXPECT_EQ(linesOf(QDate(2025, 3, 8)), std::vector<std::string>{"2025-03-08 00:00:19\tfail\t"});
}

TEST_F(StatsCollectorTest, AnUnwritableDayFileIsLoggedAndTheNextCheckWritesAgain) {
    core::LogCapture log;
    const QString dayFile = QString::fromStdString(store.fileForDay(QDate(2025, 3, 7)));
    // A directory with the day file's name makes opening that file fail.
    ASSERT_TRUE(QDir().mkpath(dayFile));
    auto stats = collector(probe);
    stats->setEnabled(true);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("[stats] cannot open ", 0), 0u) << log.lines()[0];
    EXPECT_TRUE(stats->running());

    ASSERT_TRUE(QDir().rmdir(dayFile));
    clock.advance(10s);
    // The result of 23:00:00 is not written later; the file begins with the check after the
    // directory was removed.
    EXPECT_EQ(linesOf(QDate(2025, 3, 7)), std::vector<std::string>{"2025-03-07 23:00:10\tok\t42"});
}

TEST_F(StatsCollectorTest, OfTwoCopiesOnOneFolderOnlyOneCollectsUntilItStops) {
    core::LogCapture log;
    ScriptedProbe otherProbe{clock};
    auto first = collector(probe);
    auto second = collector(otherProbe);
    first->setEnabled(true);
    second->setEnabled(true);
    clock.advance(20s);
    EXPECT_EQ(probe.calls, 3);
    EXPECT_EQ(otherProbe.calls, 0) << "the second copy neither probes nor writes";
    EXPECT_TRUE(log.contains("[stats] another running copy is collecting"));
    EXPECT_EQ(log.lines().size(), 1u) << "waiting is told once";

    first->setEnabled(false);
    // The waiting copy tries again each period, so it gets the folder at its next tick. Its line
    // joins the three of the first copy in the same file.
    clock.advance(10s);
    EXPECT_EQ(otherProbe.calls, 1) << "the second copy takes over";
    EXPECT_EQ(linesOf(QDate(2025, 3, 7)).size(), 4u);
}

TEST_F(StatsCollectorTest, SwitchedOffDuringACheckStillLogsItAndThenLetsAnotherCopyCollect) {
    ScriptedProbe otherProbe{clock};
    probe.takes = 3s;
    auto first = collector(probe);
    auto second = collector(otherProbe);
    first->setEnabled(true);
    // The 3-second check has begun and is allowed to finish. The folder is free from 23:00:03, and
    // the second copy finds that out at its tick at 23:00:10.
    first->setEnabled(false);
    second->setEnabled(true);
    EXPECT_EQ(otherProbe.calls, 0) << "the check under way still holds the folder";
    clock.advance(10s);
    EXPECT_EQ(otherProbe.calls, 1);
    EXPECT_EQ(
        linesOf(QDate(2025, 3, 7)),
        (std::vector<std::string>{"2025-03-07 23:00:00\tok\t42", "2025-03-07 23:00:10\tok\t42"}));
}

TEST_F(StatsCollectorTest, HousekeepingPurgesAtOnceAndEverySixHours) {
    QDir().mkpath(QString::fromStdString(store.directory()));
    // From 26 February to 7 March is ten days. Today and the seven days before it stay, so 28
    // February is the oldest left; after midnight the limit moves on to 1 March.
    for (QDate day(2025, 2, 26); day <= QDate(2025, 3, 7); day = day.addDays(1)) {
        touch(QString::fromStdString(store.fileForDay(day)));
    }
    auto stats = collector(probe);
    stats->startHousekeeping();
    EXPECT_EQ(store.days().size(), 8u) << "ten days of files, the two oldest go";
    EXPECT_EQ(store.days().back(), QDate(2025, 2, 28));
    clock.advance(6h);  // 05:00 on the 8th
    EXPECT_EQ(store.days().back(), QDate(2025, 3, 1));
    EXPECT_EQ(probe.calls, 0) << "housekeeping does not check the connection";
}
