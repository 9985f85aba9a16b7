#include "app/stats/stats_record.h"

#include <QDateTime>
#include <QString>

namespace lumora::stats {
namespace {

QDateTime localDateTime(core::WallTime time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::LocalTime);
}

}  // namespace

std::string StatsRecord::toLine() const {
    // One conversion for both the date and the time, so a check at the turn of the day
    // cannot get the date of one day and the hour of the next.
    const QDateTime local = localDateTime(start);
    const QTime clock = local.time();
    std::string line =
        dayKey(local.date()) + ' ' +
        QString::asprintf("%02d:%02d:%02d", clock.hour(), clock.minute(), clock.second())
            .toStdString();
    if (elapsed) {
        return line + "\tok\t" + std::to_string(elapsed->count());
    }
    return line + "\tfail\t";
}

QDate localDate(core::WallTime time) {
    return localDateTime(time).date();
}

std::string dayKey(QDate day) {
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day()).toStdString();
}

std::string dayKey(core::WallTime time) {
    return dayKey(localDate(time));
}

}  // namespace lumora::stats
