#include "rtc/gst/ice_server_uri.h"

#include <glib.h>

namespace lumora::rtc::gst {

namespace {

std::string escape(const std::string& s) {
    gchar* e = g_uri_escape_string(s.c_str(), nullptr, FALSE);
    std::string out = e;
    g_free(e);
    return out;
}

}  // namespace

IceServerUris toIceServerUris(const std::vector<IceServerConfig>& servers) {
    IceServerUris out;
    for (const auto& server : servers) {
        for (const auto& url : server.urls) {
            const auto colon = url.find(':');
            const std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
            std::string rest = colon == std::string::npos ? "" : url.substr(colon + 1);
            if (rest.rfind("//", 0) == 0)
                rest.erase(0, 2);
            if (rest.empty())
                throw RtcError("ICE server URL without host: " + url);
            if (scheme == "stuns") {
                continue;  // webrtcbin has no STUN over TLS; the TURN entries still serve
            }
            if (scheme == "stun") {
                if (!out.stun)
                    out.stun = "stun://" + rest;
            } else if (scheme == "turn" || scheme == "turns") {
                if (!server.username || !server.credential) {
                    throw RtcError("TURN server without credentials: " + url);
                }
                out.turn.push_back(scheme + "://" + escape(*server.username) + ":" +
                                   escape(*server.credential) + "@" + rest);
            } else {
                throw RtcError("unsupported ICE server URL: " + url);
            }
        }
    }
    return out;
}

}  // namespace lumora::rtc::gst
