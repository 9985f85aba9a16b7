#pragma once
// What screens see of the device's one session, from the broker's session.incoming until
// its teardown: what the broker offered and what the device has learnt since. The
// DeviceSession owns it and changes it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device/pending_approval.h"
#include "app/device/tarvo_consent.h"
#include "app/protocol/device_messages.h"
#include "core/deadline.h"

namespace lumora::device {

struct IncomingSession {
    explicit IncomingSession(std::shared_ptr<const protocol::SessionIncoming> messageArg)
        : message(std::move(messageArg)) {}

    const std::string& sessionId() const { return message->sessionId; }
    bool guest() const { return !message->signedIn; }

    const std::shared_ptr<const protocol::SessionIncoming> message;
    // Newer servers from a session.limit, replacing the message's.
    std::optional<std::vector<protocol::IceServer>> iceServers;
    std::optional<core::Deadline> deadline;
    bool accepted = false;
    std::string status = "Подключение…";
    bool recording = false;
    // The console's control channel is open: the specialist may use mouse and keyboard.
    bool controlOpen = false;
    std::shared_ptr<PendingApproval> approval;
    // A portal consent waiting until real video proves the session showed the screen.
    std::optional<TarvoConsent> consent;
    std::optional<core::WallTime> connectedAt;
    bool playbackConfirmed = false;
};

}  // namespace lumora::device
