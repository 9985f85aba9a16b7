#pragma once
// The console's side of one session with one device, from the broker's session.started
// until its tab closes: answers the device's offer, trickles ICE through the broker,
// shows the remote screen, carries control messages and follows reboots and resumes.
// Main thread only; emits changed() on every change until disposed.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/protocol/control.h"
#include "app/protocol/messages.h"
#include "app/quality/rating_prompt.h"
#include "app/quality/stats_sampler.h"
#include "app/support/host_channel_recording_backend.h"
#include "app/support/pointer_geometry.h"
#include "app/support/session_phase.h"
#include "app/support/session_recorder.h"
#include "core/clock.h"
#include "core/deadline.h"
#include "core/lifetime.h"
#include "rtc/engine.h"

namespace lumora::support {

class SupportSession : public QObject {
    Q_OBJECT
public:
    using Started = std::shared_ptr<const protocol::SessionStarted>;
    // The support link's send; false when the link is down.
    using BrokerSend = std::function<bool(const protocol::ProtocolMessage&)>;
    using BackendFactory =
        std::function<std::unique_ptr<RecordingBackend>(HostChannelRecordingBackend::Sources)>;

    // What a session is made of besides its messages; everything here outlives it.
    struct Parts {
        rtc::Engine& engine;
        core::Clock& clock;
        BackendFactory recordingBackend;  // empty: recording is not possible
    };

    static constexpr std::int64_t kDefaultLimitSeconds = 600;

    SupportSession(std::optional<std::int64_t> limitSeconds, BrokerSend send, Started started,
                   Parts parts);
    ~SupportSession() override;

    // Initialises the renderer; afterwards size changes notify and the first frame makes
    // the session live.
    QCoro::Task<void> init();
    // An offer is answered, a candidate added or queued; engine failures propagate.
    QCoro::Task<void> onSignal(protocol::SignalPayload payload);
    // Sends on the open control channel; false when there is none.
    bool send(const protocol::ControlMessage& message);
    void applyLimit(const protocol::SessionLimit& limit);
    // The device's user is being asked, for secondsLeft at most; only while connecting.
    // The device's offer (its user's yes) or the end clears it.
    void awaitApproval(std::int64_t secondsLeft);
    void markRebooting(core::WallTime resumeUntil);
    void waitForDevice();
    // Only while rebooting: adopts the new session id and waits for the new offer.
    void resume(Started started);
    // Ends for good: stops the recording (waits for it) and closes the connection.
    QCoro::Task<void> markEnded(std::string text);
    void clearResult();
    // Keeps the prompt shown after the end; a previous one is disposed.
    void offerRating(std::unique_ptr<quality::RatingPrompt> prompt);
    QCoro::Task<bool> startRecording();
    QCoro::Task<std::optional<SavedRecording>> stopRecording();
    // When the tab closes: no more notifications, everything released.
    QCoro::Task<void> dispose();

    const protocol::SessionStarted& started() const { return *started_; }
    const std::string& sessionId() const { return started_->sessionId; }
    SessionPhase phase() const { return phase_; }
    bool everLive() const { return everLive_; }
    bool disposed() const { return disposed_; }
    const std::optional<core::Deadline>& deadline() const { return deadline_; }
    const std::optional<core::Deadline>& approvalDeadline() const { return approvalDeadline_; }
    const std::optional<std::string>& endText() const { return endText_; }
    const std::optional<std::string>& message() const { return message_; }
    bool ok() const { return ok_; }
    const std::optional<core::WallTime>& resumeUntil() const { return resumeUntil_; }
    int screenW() const { return screenW_; }
    int screenH() const { return screenH_; }
    bool controlEnabled() const { return controlEnabled_; }
    core::Duration limit() const { return limit_; }

    bool canControl() const;
    bool canRecord() const;
    // The decoded video size, else the device's screen size, else 16 by 9.
    SizeF videoSize() const;
    rtc::VideoRenderer& renderer() { return *renderer_; }
    // Created on first use; null when no backend can be made.
    SessionRecorder* recorder();
    bool hasPeerConnection() const { return peer_ != nullptr; }
    quality::RatingPrompt* rating() const { return rating_.get(); }
    bool samplerRunning() const { return sampler_ && sampler_->running(); }

signals:
    void changed();
    // A new decoded frame is in the renderer (main thread). Frames that arrive faster
    // than the event loop runs are dropped before this, so a listener sees the newest.
    void frameArrived();

private:
    BrokerSend brokerSend_;
    Started started_;
    Parts parts_;
    core::Duration limit_;
    std::optional<core::Deadline> deadline_;
    std::optional<core::Deadline> approvalDeadline_;
    std::optional<std::vector<protocol::IceServer>> relayOverride_;
    std::unique_ptr<rtc::VideoRenderer> renderer_;
    std::unique_ptr<SessionRecorder> recorder_;
    bool recordingNoticeSent_ = false;
    SessionPhase phase_ = SessionPhase::connecting;
    bool everLive_ = false;
    std::optional<std::string> endText_;
    std::optional<std::string> message_;
    bool ok_ = true;
    std::optional<core::WallTime> resumeUntil_;
    int screenW_ = 0;
    int screenH_ = 0;
    bool controlEnabled_ = true;
    std::shared_ptr<rtc::PeerConnection> peer_;
    std::shared_ptr<rtc::DataChannel> control_;
    std::unique_ptr<quality::StatsSampler> sampler_;
    std::unique_ptr<quality::RatingPrompt> rating_;
    std::vector<rtc::IceCandidate> pendingCandidates_;
    bool remoteDescriptionSet_ = false;
    bool rendererReady_ = false;
    bool disposed_ = false;
    std::uint64_t peerGeneration_ = 0;
    core::Lifetime life_;

    void notify();
    QCoro::Task<void> _answer(std::string sdp);
    void _wirePeer(const std::shared_ptr<rtc::PeerConnection>& peer);
    void _onControlState(rtc::DataChannelState state);
    void _onControlText(const std::string& text);
    void _tellRecordingState();
    void _closePeer();
    void _becomeLive();
    std::optional<core::Deadline> _deadlineFor(std::optional<core::WallTime> expiresAt) const;
};

}  // namespace lumora::support
