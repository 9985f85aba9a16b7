#pragma once
// Checks the connection every 10 seconds while statistics are switched on, logs each
// check to the day files, and ages old files out every 6 hours. Of several running
// copies only one collects at a time; the others wait for it to stop.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/settings/app_settings.h"
#include "app/stats/stats_store.h"
#include "core/clock.h"
#include "platform/file_lock.h"

namespace lumora::stats {

class StatsCollector : public QObject {
    Q_OBJECT
public:
    // One check: the elapsed time, or nothing when it failed.
    using Probe = std::function<QCoro::Task<std::optional<core::Duration>>()>;

    static constexpr core::Duration kPeriod = std::chrono::seconds(10);
    static constexpr core::Duration kHousekeepingPeriod = std::chrono::hours(6);

    // store must outlive this object. probeAddress is the site probe checks, as the
    // settings view names it.
    StatsCollector(StatsStore& store, Probe probe, core::Clock& clock, QString probeAddress,
                   QObject* parent = nullptr);

    StatsStore& store() const { return store_; }
    const QString& probeAddress() const { return probeAddress_; }
    bool running() const { return ticker_.active(); }

    // On: unless already running, checks now and then every 10 seconds. Off: no more
    // checks (one under way still logs its line); the day files stay.
    void setEnabled(bool enabled);
    // Purges now and then every 6 hours.
    void startHousekeeping();
    // Switches with the statistics setting: now, and whenever the settings change.
    // appSettings must outlive this object.
    void follow(settings::AppSettings& appSettings);

private:
    QCoro::Task<void> _tick();
    bool _claim();
    void _purge();

    StatsStore& store_;
    Probe probe_;
    core::Clock& clock_;
    QString probeAddress_;
    core::Timer ticker_;
    core::Timer housekeeping_;
    std::unique_ptr<platform::FileLock> claim_;
    bool busy_ = false;
    bool waitingForOtherCopy_ = false;  // so that waiting is logged once, not every check
};

}  // namespace lumora::stats
