#include "core/time_stamp.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace lumora::core {

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

std::int64_t daysFromCivil(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count();
}

// Offset of local time from UTC at the instant utcSeconds, in seconds.
std::int64_t localOffsetAt(std::int64_t utcSeconds) {
    std::time_t t = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
#ifdef _WIN32
    // When the system cannot convert the moment, the offset counts as zero and local time is
    // treated as UTC.
    if (localtime_s(&local, &t) != 0) {
        return 0;
    }
#else
    if (localtime_r(&t, &local) == nullptr) {
        return 0;
    }
#endif
    // Reads the local calendar fields as if they were UTC; the excess is the offset. Three hours
    // ahead of UTC, instant 0 shows 03:00, which gives 10800.
    std::int64_t asUtc =
        daysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
        std::int64_t{local.tm_hour} * 3600 + std::int64_t{local.tm_min} * 60 + local.tm_sec;
    return asUtc - utcSeconds;
}

// A wall-clock reading taken as local time; the second lookup settles readings near a
// change of offset onto the offset in force at the result.
std::int64_t localToUtc(std::int64_t localSeconds) {
    // The first lookup treats the local reading as a UTC instant, so it may land on the wrong side
    // of an offset change. Two hours ahead, 43200 becomes 36000.
    std::int64_t guess = localSeconds - localOffsetAt(localSeconds);
    return localSeconds - localOffsetAt(guess);
}

// Reads forward through text it does not own, which must outlive it. The single-character takes
// move only on a match, but digits may stop partway after a failure, so callers give up instead of
// trying another form.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ == text_.size(); }
    bool next(char c) const { return !atEnd() && text_[pos_] == c; }
    bool nextIsDigit() const { return !atEnd() && isDigit(text_[pos_]); }

    bool take(char c) {
        if (!next(c)) {
            return false;
        }
        ++pos_;
        return true;
    }
    bool takeAny(std::string_view set) {
        if (atEnd() || set.find(text_[pos_]) == std::string_view::npos) {
            return false;
        }
        ++pos_;
        return true;
    }
    // Exactly n digits.
    bool digits(int n, int& out) {
        int value = 0;
        for (int i = 0; i < n; ++i) {
            if (!nextIsDigit()) {
                return false;
            }
            value = value * 10 + (text_[pos_++] - '0');
        }
        // Written only on success; a failed read leaves the caller's field as it was.
        out = value;
        return true;
    }
    // One or more digits, kept to six places (microseconds), the rest read and dropped.
    bool fraction(int& micros) {
        if (!nextIsDigit()) {
            return false;
        }
        int value = 0;
        int places = 0;
        while (nextIsDigit()) {
            if (places < 6) {
                value = value * 10 + (text_[pos_] - '0');
                ++places;
            }
            ++pos_;
        }
        // Pads short fractions to microseconds: "5" becomes 500000, while "1234567" was already
        // cut to 123456.
        for (; places < 6; ++places) {
            value *= 10;
        }
        micros = value;
        return true;
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    std::string_view text_;
    std::size_t pos_ = 0;
};

struct Fields {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, micros = 0;
    bool zoned = false;
    int offsetSeconds = 0;
};

bool readDate(Cursor& in, Fields& f) {
    if (!in.digits(4, f.year)) {
        return false;
    }
    // The first dash decides the form for the whole date: 2025-03-01 and 20250301 pass, 2025-0301
    // does not.
    if (in.take('-')) {
        return in.digits(2, f.month) && in.take('-') && in.digits(2, f.day);
    }
    return in.digits(2, f.month) && in.digits(2, f.day);
}

bool readTime(Cursor& in, Fields& f) {
    if (!in.digits(2, f.hour)) {
        return false;
    }
    // A colon after the hour likewise commits the rest of the time to colons. The hour may also
    // stand alone, leaving minutes and seconds at zero.
    bool extended = in.next(':');
    auto separator = [&] { return !extended || in.take(':'); };
    if (extended || in.nextIsDigit()) {
        if (!separator() || !in.digits(2, f.minute)) {
            return false;
        }
        // Seconds are optional, and a fraction is read only after them. In "09:30.5" the ".5"
        // stays unread, and the end check in readTimestamp refuses the text.
        if (extended ? in.next(':') : in.nextIsDigit()) {
            if (!separator() || !in.digits(2, f.second)) {
                return false;
            }
            if (in.takeAny(".,") && !in.fraction(f.micros)) {
                return false;
            }
        }
    }
    return true;
}

bool readZone(Cursor& in, Fields& f) {
    if (in.takeAny("Zz")) {
        f.zoned = true;
        return true;
    }
    // The sign is looked at before takeAny consumes it.
    int sign = in.next('-') ? -1 : 1;
    if (!in.takeAny("+-")) {
        return true;  // no zone: local time
    }
    int hours = 0;
    int minutes = 0;
    if (!in.digits(2, hours)) {
        return false;
    }
    // Accepts +03, +0300 and +03:00; a colon with no minutes after it fails.
    if (in.take(':')) {
        if (!in.digits(2, minutes)) {
            return false;
        }
    } else if (in.nextIsDigit() && !in.digits(2, minutes)) {
        return false;
    }
    if (hours > 23 || minutes > 59) {
        return false;
    }
    f.zoned = true;
    // The sign covers the minutes too: -03:30 gives -12600.
    f.offsetSeconds = sign * (hours * 3600 + minutes * 60);
    return true;
}

bool valid(const Fields& f) {
    using namespace std::chrono;
    // ok() knows month lengths and leap years, so 30 February is refused. Fields come from plain
    // digits and cannot be negative, which leaves only upper limits to test; hour 24 and second 60
    // are refused.
    year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month)},
                        day{static_cast<unsigned>(f.day)}};
    return date.ok() && f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

}  // namespace

std::string formatTimestamp(WallTime time) {
    using namespace std::chrono;
    // Rounds down, not towards zero, so times before 1970 keep a non-negative time of day: one
    // microsecond before the epoch prints as 1969-12-31T23:59:59.999999Z.
    auto micros = floor<microseconds>(time.time_since_epoch());
    auto days = floor<std::chrono::days>(micros);
    year_month_day date{sys_days{days}};
    hh_mm_ss clock{micros - days};
    auto sub = clock.subseconds().count();
    char text[40];
    int n = std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(sub / 1000));
    std::string out(text, static_cast<std::size_t>(n));
    // Milliseconds are always printed, the other three digits only when not all zero: 120000
    // microseconds give .120, 123456 give .123456.
    if (sub % 1000 != 0) {
        std::snprintf(text, sizeof text, "%03d", static_cast<int>(sub % 1000));
        out += text;
    }
    out += 'Z';
    return out;
}

namespace {

// Seconds since the epoch and the microseconds beyond them, for any text the reader takes.
struct Reading {
    std::int64_t seconds = 0;
    int micros = 0;
    bool zoned = false;
};

std::optional<Reading> readTimestamp(std::string_view text) {
    Cursor in(text);
    Fields f;
    if (!readDate(in, f)) {
        return std::nullopt;
    }
    if (!in.atEnd()) {
        if (!in.takeAny("Tt ") || !readTime(in, f) || !readZone(in, f) || !in.atEnd()) {
            return std::nullopt;
        }
    }
    if (!valid(f)) {
        return std::nullopt;
    }
    std::int64_t secs =
        daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) *
            86400 +
        std::int64_t{f.hour} * 3600 + std::int64_t{f.minute} * 60 + f.second;
    return Reading{f.zoned ? secs - f.offsetSeconds : localToUtc(secs), f.micros, f.zoned};
}

// The clock counts in nanoseconds and reaches only a few centuries either side of 1970.
constexpr std::int64_t kLowest =
    std::chrono::floor<seconds>(WallTime::min().time_since_epoch()).count() + 1;
// One second short of the end, so the fraction added in toWallTime still fits.
constexpr std::int64_t kHighest =
    std::chrono::floor<seconds>(WallTime::max().time_since_epoch()).count() - 1;

// The seconds must already lie between kLowest and kHighest, or the conversion to clock ticks
// overflows.
WallTime toWallTime(const Reading& r) {
    return WallTime{} + seconds(r.seconds) + microseconds(r.micros);
}

}  // namespace

std::optional<WallTime> parseTimestamp(std::string_view text) {
    auto reading = readTimestamp(text);
    if (!reading || reading->seconds < kLowest || reading->seconds > kHighest) {
        return std::nullopt;
    }
    return toWallTime(*reading);
}

std::optional<WallTime> parseZonedTimestamp(std::string_view text) {
    auto reading = readTimestamp(text);
    if (!reading || !reading->zoned || reading->seconds < kLowest || reading->seconds > kHighest) {
        return std::nullopt;
    }
    return toWallTime(*reading);
}

std::optional<WallTime> parseTimestampClamped(std::string_view text) {
    auto reading = readTimestamp(text);
    if (!reading) {
        return std::nullopt;
    }
    // Tested before conversion, so year 9999 yields the latest time the clock can hold. Malformed
    // text still gives nothing.
    if (reading->seconds > kHighest) {
        return WallTime::max();
    }
    if (reading->seconds < kLowest) {
        return WallTime::min();
    }
    return toWallTime(*reading);
}

}  // namespace lumora::core
