/*
 * Turns durations, wall-clock times and connection codes into short display strings, and reduces
 * typed text to code digits. No function keeps state. codeDigits and formatCode meet in the
 * middle: six digits kept by the first are what the second splits into two groups.
 */
#include "app/texts/formats.h"

#include <algorithm>
#include <cstdio>

#include <QDateTime>

namespace lumora::texts {
namespace {

// A plain ASCII range test: a negative char, such as a UTF-8 byte, gives false, where std::isdigit
// would be undefined.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string twoDigits(long long n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02lld", n);
    return buf;
}

}  // namespace

std::string formatCountdown(std::chrono::nanoseconds left) {
    // The cast truncates toward zero, so 59.9 s counts as 59; 3725 s then splits into 1, 2 and 5,
    // shown as 1:02:05.
    const long long total =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(left).count());
    const long long hours = total / 3600;
    const long long minutes = total % 3600 / 60;
    const long long seconds = total % 60;
    if (hours == 0) {
        return twoDigits(minutes) + ":" + twoDigits(seconds);
    }
    return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(seconds);
}

std::string formatCode(std::string_view code) {
    if (code.size() != 6 || !std::all_of(code.begin(), code.end(), isDigit)) {
        return std::string(code);
    }
    return std::string(code.substr(0, 3)) + " " + std::string(code.substr(3));
}

std::string codeDigits(std::string_view typed) {
    std::string digits;
    for (char c : typed) {
        if (isDigit(c) && digits.size() < 6) {
            digits.push_back(c);
        }
    }
    return digits;
}

std::string formatClock(core::WallTime at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
    const QTime local = QDateTime::fromMSecsSinceEpoch(ms.count()).time();
    return twoDigits(local.hour()) + ":" + twoDigits(local.minute());
}

}  // namespace lumora::texts
