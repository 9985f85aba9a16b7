/*
 * Checks the countdown, access code and clock formats against fixed inputs, edge cases included.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/texts/formats.h"

using namespace std::chrono_literals;
using namespace lumora::texts;

TEST(Formats, Countdown) {
    // Fractions are cut, not rounded: 999ms is still "00:00". Negative time shows as zero, and
    // hours appear only from one hour up, without padding.
    struct Case {
        std::chrono::nanoseconds left;
        const char* text;
    } cases[] = {
        {-5s, "00:00"},           {0s, "00:00"},
        {999ms, "00:00"},         {3min + 5s, "03:05"},
        {10min, "10:00"},         {59min + 59s + 999ms, "59:59"},
        {1h, "1:00:00"},          {1h + 2min + 3s, "1:02:03"},
        {100h + 1s, "100:00:01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatCountdown(c.left), c.text) << c.left.count();
    }
}

TEST(Formats, CodeAndCodeDigits) {
    // Only exactly six ASCII digits get the space. codeDigits drops other characters and stops
    // after six, so "1234567" gives "123456".
    struct Case {
        const char* in;
        const char* formatted;
        const char* digits;
    } cases[] = {
        {"123456", "123 456", "123456"},
        {"000000", "000 000", "000000"},
        {"12345", "12345", "12345"},
        {"12a456", "12a456", "12456"},
        {"1234567", "1234567", "123456"},
        {"12-34 56 78", "12-34 56 78", "123456"},
        {"abc", "abc", ""},
        {"", "", ""},
        {"١٢٣٤٥٦", "١٢٣٤٥٦", ""},  // non-ASCII digits are not code digits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatCode(c.in), c.formatted) << c.in;
        EXPECT_EQ(codeDigits(c.in), c.digits) << c.in;
    }
}

TEST(Formats, ClockIsLocalTimeOfDay) {
    setenv("TZ", "Europe/Moscow", 1);  // UTC+3 all year
    tzset();
    const auto at = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 6h + 5min + 59s;
    // 06:05:59 UTC is 09:05:59 in Moscow, seconds cut; 15 hours later it is past midnight.
    EXPECT_EQ(formatClock(at), "09:05");
    EXPECT_EQ(formatClock(at + 15h), "00:05");
    // Keeps the zone from leaking into later tests of this process.
    unsetenv("TZ");
    tzset();
}
