/*
 * Runs the timed connection checks and hands each outcome to the store. setEnabled, called
 * directly or through follow, starts or cancels the ticker; _tick takes the lock through _claim,
 * awaits the probe and appends a record. setEnabled and _tick share busy_ and claim_, so that the
 * lock is given up only when no check is under way.
 */
#include "app/stats/stats_collector.h"

#include <QPointer>

#include "core/detached.h"
#include "core/log.h"

namespace lumora::stats {

StatsCollector::StatsCollector(StatsStore& store, Probe probe, core::Clock& clock,
                               QString probeAddress, QObject* parent)
    : QObject(parent),
      store_(store),
      probe_(std::move(probe)),
      clock_(clock),
      probeAddress_(std::move(probeAddress)) {}

void StatsCollector::setEnabled(bool enabled) {
    if (!enabled) {
        ticker_.cancel();
        // A check under way still has a line to append, so it keeps the lock and _tick releases it
        // at the end.
        if (!busy_) {
            claim_.reset();
        }
        return;
    }
    if (running()) {
        return;
    }
    // Set before the first check: _tick drops the claim at its end unless running(), which reads
    // this timer.
    ticker_ = clock_.periodic(kPeriod, [this] { core::startDetached(_tick(), "[stats] check"); });
    core::startDetached(_tick(), "[stats] check");
}

void StatsCollector::startHousekeeping() {
    _purge();
    housekeeping_ = clock_.periodic(kHousekeepingPeriod, [this] { _purge(); });
}

void StatsCollector::follow(settings::AppSettings& appSettings) {
    setEnabled(appSettings.statsEnabled());
    connect(&appSettings, &settings::AppSettings::changed, this,
            [this, &appSettings] { setEnabled(appSettings.statsEnabled()); });
}

QCoro::Task<void> StatsCollector::_tick() {
    // A check may take longer than the period; the one after it is skipped rather than
    // run alongside, so there is one probe at a time and lines never interleave.
    if (busy_ || !_claim()) {
        co_return;
    }
    busy_ = true;
    // The collector may be deleted during the await; from there on members are touched only after
    // self is tested.
    QPointer<StatsCollector> self(this);
    std::string failure;
    try {
        const core::WallTime start = clock_.now();
        const std::optional<core::Duration> elapsed = co_await probe_();
        if (self) {
            store_.append(StatsRecord{start, elapsed});
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        core::logLine("[stats] " + failure);
    }
    if (!self) {
        co_return;
    }
    busy_ = false;
    if (!running()) {
        claim_.reset();  // switched off while this check ran
    }
}

bool StatsCollector::_claim() {
    if (claim_) {
        return true;
    }
    std::error_code error;
    claim_ = store_.tryClaim(error);
    if (claim_) {
        waitingForOtherCopy_ = false;
        return true;
    }
    if (error) {
        // Leaves waitingForOtherCopy_ alone, so this line is logged at each failed attempt, unlike
        // the waiting message below.
        core::logLine("[stats] cannot lock " + store_.directory() + ": " + error.message());
    } else if (!waitingForOtherCopy_) {
        waitingForOtherCopy_ = true;
        core::logLine("[stats] another running copy is collecting; this one waits for it");
    }
    return false;
}

void StatsCollector::_purge() {
    store_.purge(localDate(clock_.now()));
}

}  // namespace lumora::stats
