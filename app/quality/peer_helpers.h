#pragma once
// What both roles' sessions need around their peer connection: the broker's ICE servers
// in the engine's form, and a statistics request that tolerates a connection already gone.

#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/protocol/protocol_values.h"
#include "rtc/peer_connection.h"
#include "rtc/types.h"

namespace lumora::quality {

// The servers as the engine's configuration entries, in the same order.
std::vector<rtc::IceServerConfig> iceConfig(const std::vector<protocol::IceServer>& servers);

// The connection's statistics, or none once it has been let go. A free coroutine, so a
// sampler's request keeps nothing alive that lives in a lambda that may go first.
QCoro::Task<std::vector<rtc::StatsReport>> statsOf(std::weak_ptr<rtc::PeerConnection> weak);

}  // namespace lumora::quality
