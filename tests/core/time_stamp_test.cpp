#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/time_stamp.h"

using namespace std::chrono;
using lumora::core::formatTimestamp;
using lumora::core::parseTimestamp;
using lumora::core::WallTime;

namespace {

// The fields are not checked, so callers must pass a real date; hours and smaller units are simply
// added to midnight UTC.
WallTime utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0,
             microseconds us = 0us) {
    return sys_days{year{y} / month{mo} / day{d}} + hours(h) + minutes(mi) + seconds(s) + us;
}

// Sets or (with nullptr) removes TZ; the Windows C runtime spells it _putenv_s.
void setZone(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz != nullptr ? tz : "");
#else
    if (tz != nullptr) {
        setenv("TZ", tz, 1);
    } else {
        unsetenv("TZ");
    }
#endif
    tzset();
}

// Runs the test body under a fixed local zone, whatever the machine's zone is.
class LocalZone {
public:
    explicit LocalZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
        }
        setZone(tz);
    }
    ~LocalZone() { setZone(saved_ ? saved_->c_str() : nullptr); }

private:
    // Empty means TZ was not set at all, which differs from being set to an empty text, so the
    // destructor unsets it in that case.
    std::optional<std::string> saved_;
};

}  // namespace

TEST(TimeStamp, WritesUtcWithMillisecondsAndMicrosecondsOnlyWhenPresent) {
    struct Case {
        WallTime time;
        const char* text;
    } cases[] = {
        {utc(2025, 3, 1, 9, 30), "2025-03-01T09:30:00.000Z"},
        {utc(2025, 3, 1, 9, 30, 0, 123000us), "2025-03-01T09:30:00.123Z"},
        {utc(2025, 3, 1, 9, 30, 0, 123456us), "2025-03-01T09:30:00.123456Z"},
        {utc(2025, 3, 1, 9, 30, 0, 1us), "2025-03-01T09:30:00.000001Z"},
        // nanoseconds are below what the wire carries
        {utc(2025, 3, 1, 9, 30, 0, 5000us) + 789ns, "2025-03-01T09:30:00.005Z"},
        {utc(1969, 12, 31, 23, 59, 59, 999999us), "1969-12-31T23:59:59.999999Z"},
        {utc(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59.000Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatTimestamp(c.time), c.text);
        // The text stops at microseconds, so 5 ms + 789 ns comes back as 5 ms. The 1969 case lies
        // 1 µs before the epoch and must not be rounded to 1970.
        EXPECT_EQ(parseTimestamp(c.text), floor<microseconds>(c.time)) << c.text;
    }
}

TEST(TimeStamp, ReadsZonedFormsOfIso8601) {
    const WallTime at = utc(2025, 3, 1, 9, 30);
    struct Case {
        const char* text;
        WallTime expected;
    } cases[] = {
        {"2025-03-01T09:30:00Z", at},
        {"2025-03-01t09:30:00z", at},
        {"2025-03-01 09:30:00Z", at},
        {"20250301T093000Z", at},
        {"2025-03-01T09:30Z", at},
        {"2025-03-01T09Z", utc(2025, 3, 1, 9)},
        {"2025-03-01T12:30:00+03:00", at},
        {"2025-03-01T12:30:00+0300", at},
        {"2025-03-01T12:30:00+03", at},
        {"2025-03-01T04:00:00-05:30", at},
        {"2025-03-01T09:30:00-00:00", at},
        {"2025-03-01T00:30:00+09:00", utc(2025, 2, 28, 15, 30)},  // crosses the day
        {"2025-03-01T09:30:00,5Z", at + 500ms},
        {"2025-03-01T09:30:00.1Z", at + 100ms},
        {"2025-03-01T09:30:00.1234567891Z", at + 123456us},  // digits past µs dropped
    };
    for (const auto& c : cases) {
        // An offset is subtracted to reach UTC: 12:30 at +03:00 and 04:00 at -05:30 are both
        // 09:30. Fraction digits count from the left, so .1 is 100 ms.
        EXPECT_EQ(parseTimestamp(c.text), c.expected) << c.text;
    }
}

TEST(TimeStamp, TakesTextWithoutZoneAsLocalTime) {
    LocalZone zone("MSK-3");  // POSIX spelling of UTC+3
    EXPECT_EQ(parseTimestamp("2025-03-01T12:30:00"), utc(2025, 3, 1, 9, 30));
    // A date alone means local midnight, which at UTC+3 is 21:00 on the day before in UTC.
    EXPECT_EQ(parseTimestamp("2025-03-01"), utc(2025, 2, 28, 21));
    // An explicit Z wins over the local zone.
    EXPECT_EQ(parseTimestamp("2025-03-01T12:30:00Z"), utc(2025, 3, 1, 12, 30));
}

TEST(TimeStamp, LocalTimeFollowsDaylightSaving) {
    // One hour ahead of UTC in winter and two from the last Sunday in March to the last Sunday in
    // October, so noon is 11:00 UTC in January and 10:00 in July.
    LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(parseTimestamp("2025-01-15T12:00:00"), utc(2025, 1, 15, 11));
    EXPECT_EQ(parseTimestamp("2025-07-15T12:00:00"), utc(2025, 7, 15, 10));
}

TEST(TimeStamp, RejectsAnythingElse) {
    // Besides broken syntax, the list holds dates that do not exist (2025 is no leap year), a mix
    // of the dashed and the compact form, stray spaces, and digits that are not ASCII.
    const char* bad[] = {
        "",
        "now",
        "2025",
        "2025-03",
        "2025-3-1",
        "2025-03-01T",
        "2025-03-01T9:30",
        "2025-03-01T09:3",
        "2025-03-01T09:30:00.",
        "2025-03-01T09:30:00.Z",
        "2025-03-01T09:30:00Z ",
        " 2025-03-01",
        "2025-03-01T09:30:00+3",
        "2025-03-01T09:30:00+03:0",
        "2025-03-01T09:30:00+24:00",
        "2025-03-01T09:30:00+03:60",
        "2025-03-01T09:30:00UTC",
        "2025-03-01X09:30:00Z",
        "2025-03-01Z",
        "2025-13-01",
        "2025-00-10",
        "2025-02-29",
        "2025-04-31",
        "2025-03-01T24:00:00Z",
        "2025-03-01T23:60:00Z",
        "2025-03-01T23:59:60Z",
        "2025-0301",
        "2025-03-01T09:3000Z",
        "１９７０-01-01",
        "9999-12-31T23:59:59Z",  // beyond what the clock holds
        "1000-01-01T00:00:00Z",
    };
    for (const char* text : bad) {
        // A 64-bit count of nanoseconds from 1970 spans roughly the years 1677 to 2262, so 1000
        // and 9999 fall outside.
        EXPECT_EQ(parseTimestamp(text), std::nullopt) << text;
    }
}
