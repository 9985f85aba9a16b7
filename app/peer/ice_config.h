#pragma once
// The broker's ICE servers in the engine's form, for both roles' peer connections. Its own
// layer, so the protocol stays free of the engine that the broker never links.

#include <vector>

#include "app/protocol/protocol_values.h"
#include "rtc/types.h"

namespace lumora::peer {

// The servers as the engine's configuration entries, in the same order.
std::vector<rtc::IceServerConfig> iceConfig(const std::vector<protocol::IceServer>& servers);

}  // namespace lumora::peer
