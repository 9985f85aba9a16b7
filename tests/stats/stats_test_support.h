#pragma once
// What the statistics tests share: a local time zone set for one test, moments given as
// local wall time with its offset, and day files read back.

#include <QDate>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/clock.h"

namespace lumora::stats::testing {

// Sets TZ for as long as it lives; local dates and times follow it.
class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone() {
        unsetenv("TZ");
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;
};

// The moment that reads as y-m-d h:mi:s on a clock offsetHours ahead of UTC.
inline core::WallTime localMoment(int y, unsigned m, unsigned d, int h, int mi, int s,
                                  int offsetHours) {
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}} + hours(h - offsetHours) + minutes(mi) +
           seconds(s);
}

inline std::vector<std::string> fileLines(const std::string& path) {
    QFile file(QString::fromStdString(path));
    std::vector<std::string> lines;
    if (!file.open(QIODevice::ReadOnly)) {
        return lines;
    }
    const QByteArray text = file.readAll();
    for (const QByteArray& line : text.split('\n')) {
        lines.push_back(line.toStdString());
    }
    // Every line ends with a line feed, so the text ends with an empty piece.
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

inline void touch(const QString& path) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Append);  // keeps what is there
}

}  // namespace lumora::stats::testing
