/*
 * Holds a strong reference across the await, so the connection cannot be destroyed while its
 * getStats is pending.
 */
#include "app/quality/stats_of.h"

namespace lumora::quality {

QCoro::Task<std::vector<rtc::StatsReport>> statsOf(std::weak_ptr<rtc::PeerConnection> weak) {
    auto peer = weak.lock();
    if (!peer) {
        co_return std::vector<rtc::StatsReport>{};
    }
    co_return co_await peer->getStats();
}

}  // namespace lumora::quality
