/*
 * Checks the text form of a record and the folder of day files behind StatsStore. A record becomes
 * one line with tabs between start, outcome and milliseconds, and its local start time picks the
 * file it is added to. Listing, export and purge work from the dates in the file names, so much
 * here is about which names count and where one day ends. Times are given with their UTC offset,
 * and the tests that turn them into local dates set the zone first.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/stats/stats_store.h"
#include "tests/stats/stats_test_support.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::stats;
using namespace lumora::stats::testing;

namespace {

// The marker tells a file that cannot be opened from one that is empty.
std::string readAll(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<none>");
}

// One empty day file for each day from first to last.
void makeDayFiles(const StatsStore& store, QDate first, QDate last) {
    QDir().mkpath(QString::fromStdString(store.directory()));
    for (QDate day = first; day <= last; day = day.addDays(1)) {
        touch(QString::fromStdString(store.fileForDay(day)));
    }
}

}  // namespace

TEST(StatsRecord, LinesAndDayKeysInLocalTime) {
    LocalZone zone("Europe/Moscow");  // UTC+3 all year
    // In each case the line's first ten characters are also the expected day key, so one string
    // checks both.
    struct Case {
        core::WallTime start;
        std::optional<core::Duration> elapsed;
        const char* line;
    } cases[] = {
        {localMoment(2025, 3, 7, 14, 5, 9, 3), 1234ms, "2025-03-07 14:05:09\tok\t1234"},
        {localMoment(2025, 3, 7, 4, 0, 0, 3), 0ms, "2025-03-07 04:00:00\tok\t0"},
        {localMoment(2025, 12, 31, 23, 59, 59, 3), std::nullopt, "2025-12-31 23:59:59\tfail\t"},
        // 22:30 UTC is already the next day here.
        {localMoment(2025, 1, 1, 1, 30, 0, 3), 7ms, "2025-01-01 01:30:00\tok\t7"},
    };
    for (const auto& c : cases) {
        const StatsRecord record{c.start, c.elapsed};
        // A failed check keeps the tab before its empty last field, so its line has three fields
        // too. A time of 0 ms is still a success.
        EXPECT_EQ(record.toLine(), c.line);
        EXPECT_EQ(dayKey(c.start), std::string(c.line).substr(0, 10));
    }
}

TEST(StatsStore, AppendsLinesToTheDayFileAndExportsThem) {
    LocalZone zone("Europe/Moscow");
    QTemporaryDir home;
    const StatsStore store(StatsStore::directoryIn(home.path().toStdString()));
    EXPECT_EQ(store.directory(), QDir::toNativeSeparators(home.filePath("stats")).toStdString());
    // Listing before anything was written gives an empty list, not an error; the first append
    // creates the folder.
    EXPECT_TRUE(store.days().empty()) << "no folder yet";

    const auto evening = localMoment(2025, 3, 7, 23, 59, 50, 3);
    store.append({evening, 15ms});
    store.append({evening + 5s, std::nullopt});
    store.append({evening + 10s, 16ms});  // 00:00:00, the next day

    EXPECT_EQ(store.fileFor(evening),
              QDir::toNativeSeparators(home.filePath("stats/stats-2025-03-07.txt")).toStdString());
    const std::string first = "2025-03-07 23:59:50\tok\t15\n2025-03-07 23:59:55\tfail\t\n";
    EXPECT_EQ(readAll(store.fileFor(evening)), first);
    EXPECT_EQ(readAll(store.fileFor(evening + 10s)), "2025-03-08 00:00:00\tok\t16\n");
    // Newest day first, although the older file was written first.
    EXPECT_EQ(store.days(), (std::vector<QDate>{QDate(2025, 3, 8), QDate(2025, 3, 7)}));

    const StatsExport exported = store.exportText(QDate(2025, 3, 7));
    EXPECT_TRUE(exported.ok());
    EXPECT_EQ(exported.text, first);
    EXPECT_EQ(StatsStore::exportFileName(QDate(2025, 3, 7)), "lumora-stats-2025-03-07.txt");

    // A day purged (or deleted) while its name was still offered is an error to show,
    // not an empty file saved as if it were the log.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(store.fileFor(evening))));
    const StatsExport gone = store.exportText(QDate(2025, 3, 7));
    EXPECT_EQ(gone.status, StatsExport::Status::missing);
    EXPECT_FALSE(gone.ok());
    // The text is meant for the user: it says in Russian that there are no more records for that
    // day, with the date as day.month.year.
    EXPECT_EQ(gone.error, "записей за 07.03.2025 больше нет");
}

TEST(StatsStore, AppendToAnUnusableDayFileThrowsWithThePath) {
    LocalZone zone("Europe/Moscow");
    QTemporaryDir home;
    const StatsStore store(home.filePath("stats").toStdString());
    const auto now = localMoment(2025, 3, 7, 12, 0, 0, 3);
    // Makes the folder and, inside it, a directory with the name of the day's file, so the append
    // has nothing it can open for writing.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(store.fileFor(now))));
    try {
        store.append({now, 1ms});
        FAIL() << "a directory in the way must not pass for a written line";
    } catch (const StatsStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("stats-2025-03-07.txt"), std::string::npos)
            << e.what();
    }
}

TEST(StatsStore, ListsOnlyRegularFilesNamedForARealDayNewestFirst) {
    QTemporaryDir home;
    const StatsStore store(home.filePath("stats").toStdString());
    QDir folder(home.filePath("stats"));
    ASSERT_TRUE(folder.mkpath("."));
    // The first three are real day files, created out of date order. The others each break one
    // rule: digits without padding, extra text before or after the name, no extension, a day that
    // does not exist, a five-digit year, or another name altogether.
    for (const char* name :
         {"stats-2025-03-07.txt", "stats-2025-03-09.txt", "stats-2024-12-31.txt",
          // look-alikes
          "stats-2025-3-7.txt", "stats-2025-03-08.txt.bak", "old-stats-2025-03-08.txt",
          "stats-2025-03-08", "stats-2025-02-30.txt", "stats-02025-03-08.txt", "collecting.lock"}) {
        touch(folder.filePath(name));
    }
    // The name is valid and would be the newest day, so it would head the list if directories
    // counted.
    ASSERT_TRUE(folder.mkdir("stats-2025-03-10.txt"));
    EXPECT_EQ(store.days(),
              (std::vector<QDate>{QDate(2025, 3, 9), QDate(2025, 3, 7), QDate(2024, 12, 31)}));
    EXPECT_EQ(store.exportText(QDate(2025, 3, 10)).status, StatsExport::Status::missing)
        << "a directory is not a day's log";
}

TEST(StatsStore, PurgeKeepsTodayAndTheSevenDaysBefore) {
    QTemporaryDir home;
    const StatsStore store(home.filePath("stats").toStdString());
    makeDayFiles(store, QDate(2025, 3, 1), QDate(2025, 3, 10));
    touch(QString::fromStdString(store.directory()) + "/notes.txt");

    // With 10 March as today, the oldest day kept is 3 March. The 1st and 2nd go, which gives the
    // returned count of 2 and leaves eight files.
    EXPECT_EQ(store.purge(QDate(2025, 3, 10)), 2);
    const std::vector<QDate> left = store.days();
    ASSERT_EQ(left.size(), 8u);
    EXPECT_EQ(left.front(), QDate(2025, 3, 10));
    EXPECT_EQ(left.back(), QDate(2025, 3, 3));
    // Purge leaves files alone whose names are not those of a day.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(store.directory()) + "/notes.txt"));
    EXPECT_EQ(store.purge(QDate(2025, 3, 10)), 0);
    // A folder that does not exist is simply nothing to purge.
    EXPECT_EQ(StatsStore(home.filePath("nothing-here").toStdString()).purge(QDate(2025, 3, 10)), 0);
}

TEST(StatsStore, ADayWhoseMidnightTheClockSkipsIsADayLikeAnyOther) {
    // In São Paulo, summer time began on 2018-11-04 at midnight: clocks went from
    // 23:59:59 straight to 01:00:00, so that day had no midnight.
    LocalZone zone("America/Sao_Paulo");
    QTemporaryDir home;
    const StatsStore store(home.filePath("stats").toStdString());

    // Winter time there is UTC-3. One second later the offset is UTC-2, so the local clock reads
    // 01:00:00 on the 4th, and the line must go into that day's file.
    const auto lastWinterSecond = localMoment(2018, 11, 3, 23, 59, 59, -3);
    store.append({lastWinterSecond, 5ms});
    store.append({lastWinterSecond + 1s, 6ms});
    EXPECT_EQ(fileLines(store.fileForDay(QDate(2018, 11, 3))),
              std::vector<std::string>{"2018-11-03 23:59:59\tok\t5"});
    EXPECT_EQ(fileLines(store.fileForDay(QDate(2018, 11, 4))),
              std::vector<std::string>{"2018-11-04 01:00:00\tok\t6"});

    // A week on, that day is the oldest one kept.
    makeDayFiles(store, QDate(2018, 11, 1), QDate(2018, 11, 11));
    // Seven days before the 11th is the 4th, so the 1st, 2nd and 3rd go. Finding that limit by way
    // of local midnight would stumble here, as the 4th has none.
    EXPECT_EQ(store.purge(QDate(2018, 11, 11)), 3);
    EXPECT_EQ(store.days().back(), QDate(2018, 11, 4));
    EXPECT_EQ(fileLines(store.fileForDay(QDate(2018, 11, 4))).size(), 1u) << "kept, not emptied";
}
