#pragma once
// Decides which video codec the device's offer prefers: the user's fixed choice, else
// the probe result of the last 7 days, else a fresh probe bounded to 2.5 seconds. Any
// failure gives VP8.

#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/settings/app_settings.h"
#include "core/clock.h"

namespace lumora::device {

// probeDevice bound to the runner and the program: the codec name, or nothing.
using ProbeDevice = std::function<QCoro::Task<std::optional<std::string>>(core::Duration timeout)>;

// probeAllowed: decided by the session; isCurrent: whether the asking session is still
// the current one; now: the time stamped on the probe record. settings must outlive the
// probe, which may finish after this returns on its time limit.
QCoro::Task<settings::VideoCodec> preferredCodec(settings::AppSettings& settings, bool probeAllowed,
                                                 std::function<bool()> isCurrent,
                                                 core::WallTime now, core::Clock& clock,
                                                 ProbeDevice probe);

}  // namespace lumora::device
