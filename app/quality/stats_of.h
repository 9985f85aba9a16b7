#pragma once
// A statistics request for a session's sampler that tolerates a connection already gone.

#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "rtc/peer_connection.h"
#include "rtc/types.h"

namespace lumora::quality {

// The connection's statistics, or none once it has been let go. A free coroutine, so a
// sampler's request keeps nothing alive that lives in a lambda that may go first.
QCoro::Task<std::vector<rtc::StatsReport>> statsOf(std::weak_ptr<rtc::PeerConnection> weak);

}  // namespace lumora::quality
