/*
 * Builds broker messages with fixed device details for the support tests and turns recorded JSON
 * into short names, so that a whole exchange can be compared in one assertion.
 */
#include "tests/support/session_fixture.h"

namespace lumora::support::testing {

std::shared_ptr<const protocol::SessionStarted> sessionStarted(
    const std::string& sessionId, const std::string& requestId, std::optional<std::string> resumes,
    std::vector<protocol::IceServer> ice, std::optional<core::WallTime> expiresAt) {
    return std::make_shared<protocol::SessionStarted>(
        requestId, sessionId, "dev-1", "Office PC", protocol::DevicePlatform::windows,
        std::move(ice), expiresAt, std::move(resumes));
}

protocol::SignalPayload offer(const std::string& sdp) {
    return protocol::SdpPayload{"offer", sdp};
}

protocol::SignalPayload candidate(const std::string& text, int line) {
    return protocol::IcePayload{text, "0", line};
}

std::vector<std::string> kinds(const std::vector<Json>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        // A message without a type gives an empty string, so the result keeps one entry per
        // message. A signal carrying an answer becomes "signal:answer".
        std::string kind = m.value("type", "");
        if (kind == "signal") {
            kind += ":" + m["payload"].value("kind", "");
        }
        out.push_back(kind);
    }
    return out;
}

}  // namespace lumora::support::testing
