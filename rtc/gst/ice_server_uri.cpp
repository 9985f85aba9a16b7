/*
 * Splits each URL into scheme and rest and rebuilds it, with escaped credentials for TURN. TURN
 * entries keep the configured order, and one bad URL throws, so no partial list is returned.
 */
#include "rtc/gst/ice_server_uri.h"

#include <glib.h>

namespace lumora::rtc::gst {

namespace {

// With no extra characters allowed, everything but unreserved ones is encoded: "p@ss" becomes
// "p%40ss", so a password cannot be taken for the host separator.
std::string escape(const std::string& s) {
    gchar* e = g_uri_escape_string(s.c_str(), nullptr, FALSE);
    std::string out = e;
    g_free(e);
    return out;
}

// Adds one ICE server URL to out in webrtcbin's form, the credentials inside TURN URIs.
void addUri(IceServerUris& out, const IceServerConfig& server, const std::string& url) {
    // "turn:host:3478" splits at the first colon into "turn" and "host:3478". Without a colon both
    // parts stay empty and the check for a host throws.
    const auto colon = url.find(':');
    const std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : url.substr(colon + 1);
    if (rest.rfind("//", 0) == 0)
        rest.erase(0, 2);
    if (rest.empty())
        throw RtcError("ICE server URL without host: " + url);
    if (scheme == "stuns") {
        return;  // webrtcbin has no STUN over TLS; the TURN entries still serve
    }
    if (scheme == "stun") {
        if (!out.stun)
            out.stun = "stun://" + rest;
    } else if (scheme == "turn" || scheme == "turns") {
        if (!server.username || !server.credential) {
            throw RtcError("TURN server without credentials: " + url);
        }
        std::string uri = scheme;
        uri.append("://").append(escape(*server.username)).append(":");
        uri.append(escape(*server.credential)).append("@").append(rest);
        out.turn.push_back(std::move(uri));
    } else {
        throw RtcError("unsupported ICE server URL: " + url);
    }
}

}  // namespace

IceServerUris toIceServerUris(const std::vector<IceServerConfig>& servers) {
    IceServerUris out;
    for (const auto& server : servers) {
        for (const auto& url : server.urls) {
            addUri(out, server, url);
        }
    }
    return out;
}

}  // namespace lumora::rtc::gst
