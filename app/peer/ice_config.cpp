/*
 * Copies each server's URLs, username and credential into one engine entry; an empty list gives an
 * empty result.
 */
#include "app/peer/ice_config.h"

namespace lumora::peer {

std::vector<rtc::IceServerConfig> iceConfig(const std::vector<protocol::IceServer>& servers) {
    std::vector<rtc::IceServerConfig> out;
    out.reserve(servers.size());
    for (const auto& s : servers) {
        out.push_back({s.urls, s.username, s.credential});
    }
    return out;
}

}  // namespace lumora::peer
