#pragma once
// Shared set-up of the support session and service tests: broker messages as JSON, the
// fake engine, and a recording backend that answers at once.

#include <memory>
#include <string>
#include <vector>

#include "app/protocol/messages.h"
#include "app/support/recording_backend.h"
#include "app/support/support_session.h"
#include "core/fake_clock.h"
#include "rtc/fake/fake_engine.h"

namespace lumora::support::testing {

using protocol::Json;

// Starts and stops at once (or refuses to start while failStart is set); counts what it
// was asked.
class InstantRecordingBackend final : public RecordingBackend {
public:
    QCoro::Task<void> start(std::string fileName) override {
        if (failStart) {
            throw RecordingError("encoder missing");
        }
        names.push_back(std::move(fileName));
        co_return;
    }
    QCoro::Task<SavedRecording> stop() override {
        ++stops;
        co_return SavedRecording{"/videos/" + names.back()};
    }
    void reveal(const SavedRecording& saved) override { revealed.push_back(saved); }

    std::vector<std::string> names;
    int stops = 0;
    std::vector<SavedRecording> revealed;
    bool failStart = false;
};

std::shared_ptr<const protocol::SessionStarted> sessionStarted(
    const std::string& sessionId, const std::string& requestId = "req-1",
    std::optional<std::string> resumes = std::nullopt,
    std::vector<protocol::IceServer> ice = {{{"stun:stun.example:3478"}, {}, {}}},
    std::optional<core::WallTime> expiresAt = std::nullopt);

protocol::SignalPayload offer(const std::string& sdp = "v=0 offer");
protocol::SignalPayload candidate(const std::string& text, int line = 0);

// The "type" of each message, or "type:payload.kind" for signals.
std::vector<std::string> kinds(const std::vector<Json>& messages);

}  // namespace lumora::support::testing
