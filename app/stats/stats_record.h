#pragma once
// One check of the connection as a line of a day file, and the local day a moment falls
// on, which names that file.

#include <QDate>

#include <optional>
#include <string>

#include "core/clock.h"

namespace lumora::stats {

struct StatsRecord {
    core::WallTime start;                   // when the check began
    std::optional<core::Duration> elapsed;  // present exactly when the check succeeded

    bool succeeded() const { return elapsed.has_value(); }
    // "yyyy-MM-dd HH:mm:ss" in local time, a tab, "ok" or "fail", a tab, and the whole
    // milliseconds on success or nothing on failure (the line then ends with the tab).
    // No line feed.
    std::string toLine() const;
};

// The local calendar date of a moment.
QDate localDate(core::WallTime time);
// "yyyy-MM-dd", month and day with two digits.
std::string dayKey(QDate day);
std::string dayKey(core::WallTime time);

}  // namespace lumora::stats
