#pragma once
// Text formats every screen shares: countdowns, connection codes and clock times.

#include <chrono>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace lumora::texts {

// MM:SS under an hour, H:MM:SS from an hour on; fractions dropped, negatives as zero.
std::string formatCountdown(std::chrono::nanoseconds left);
// "123456" -> "123 456"; anything that is not exactly six ASCII digits comes back as is.
std::string formatCode(std::string_view code);
// Keeps only the ASCII digits of typed or pasted text, at most the first six.
std::string codeDigits(std::string_view typed);
// The local time of day as HH:MM (24-hour clock).
std::string formatClock(core::WallTime at);

}  // namespace lumora::texts
