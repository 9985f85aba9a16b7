/*
 * Copies ICE servers into engine configuration entries and fetches connection statistics through a
 * weak pointer.
 */
#include "app/quality/peer_helpers.h"

namespace lumora::quality {

std::vector<rtc::IceServerConfig> iceConfig(const std::vector<protocol::IceServer>& servers) {
    std::vector<rtc::IceServerConfig> out;
    out.reserve(servers.size());
    for (const auto& s : servers) {
        out.push_back({s.urls, s.username, s.credential});
    }
    return out;
}

QCoro::Task<std::vector<rtc::StatsReport>> statsOf(std::weak_ptr<rtc::PeerConnection> weak) {
    // The owning pointer stays in the coroutine frame across the co_await, so the connection
    // outlives a request under way.
    auto peer = weak.lock();
    if (!peer) {
        co_return std::vector<rtc::StatsReport>{};
    }
    co_return co_await peer->getStats();
}

}  // namespace lumora::quality
