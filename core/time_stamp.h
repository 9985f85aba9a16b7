#pragma once
// ISO 8601 time stamps as they travel in broker messages.

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace lumora::core {

// UTC, extended form, milliseconds and "Z": 2025-03-01T09:30:00.000Z. Three more digits
// follow when the time has microseconds beyond the millisecond; anything finer is dropped.
std::string formatTimestamp(WallTime time);

// Reads a date ("2025-03-01" or "20250301"), optionally followed by "T" (or "t", or a
// space) and a time (hh, hh:mm, hh:mm:ss or hhmm, hhmmss), a fraction of the seconds of any
// length after "." or ",", and a zone: "Z" or an offset +hh:mm, +hhmm, +hh (or "-").
// Without a zone the time is local time. Fractions are kept to the microsecond. Anything
// else, an impossible date or time, or a time the clock cannot hold gives nothing.
std::optional<WallTime> parseTimestamp(std::string_view text);
// The same, but only a date with a time and its zone ("Z" or an offset): text that would
// mean another instant in another time zone gives nothing.
std::optional<WallTime> parseZonedTimestamp(std::string_view text);
// The same over every year the text form can hold (0000 to 9999): a time after the last
// the clock holds reads as that last instant, one before the first as the first. A far
// date such as "9999-12-31T23:59:59Z" then simply lies beyond every deadline.
std::optional<WallTime> parseTimestampClamped(std::string_view text);

}  // namespace lumora::core
