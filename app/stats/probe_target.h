#pragma once
// One check of the connection: how long a public web site takes to answer a GET.

#include <QUrl>

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/clock.h"

namespace lumora::stats {

struct ProbeLimits {
    core::Duration response = std::chrono::seconds(5);  // from sending until the answer begins
    core::Duration body = std::chrono::seconds(5);      // then for the rest of the answer
    // The answer has come once this much of its body is in; the rest is not fetched, so a
    // target that sends a large page costs no more than one that sends nothing.
    qint64 bodyCap = qint64{64} * 1024;
};

// GETs target with a client of its own, following no redirect, and gives the whole
// milliseconds from sending until the body ended (or reached the cap), whatever the
// status. Nothing when a limit ran out or the exchange failed. Times on clock.
QCoro::Task<std::optional<core::Duration>> probeTarget(QUrl target, core::Clock& clock,
                                                       ProbeLimits limits = {});

}  // namespace lumora::stats
