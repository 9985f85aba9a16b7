#pragma once
// One incoming session of the device, from its approval to its teardown, and everything
// it obtains on the way: the screen capture, the peer connection, the control channel
// and its chain of commands, the screen sender, the statistics sampler, the candidates
// found before the offer, the guest time limit, the restart handshake and the portal
// consent confirmation. The device service starts it and ends it; nothing of it outlives
// close(). Main thread only.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/device/control_executor.h"
#include "app/device/control_filter.h"
#include "app/device/device_platform_parts.h"
#include "app/device/incoming_session.h"
#include "app/device/screen_sender.h"
#include "app/protocol/control_command.h"
#include "app/protocol/messages.h"
#include "app/quality/stats_sampler.h"
#include "app/settings/app_settings.h"
#include "app/settings/install_identity.h"
#include "core/clock.h"
#include "core/completion.h"
#include "core/lifetime.h"
#include "platform/messenger.h"
#include "rtc/engine.h"

namespace lumora::device {

class DeviceSession : public std::enable_shared_from_this<DeviceSession> {
public:
    static constexpr core::Duration kGuestCap{600'000};
    static constexpr core::Duration kSignedInCap{86'400'000};
    static constexpr core::Duration kLimitGrace{5'000};
    static constexpr core::Duration kRebootAckWait{3'000};
    static constexpr core::Duration kRebootDelay{300};
    static constexpr core::Duration kStatsWait{2'000};
    static constexpr core::Duration kConfirmPause{350};
    static constexpr int kConfirmAttempts = 6;

    // The codec to prefer: settings, whether a probe may run, whether the session is
    // still current, and the time now.
    using CodecChooser = std::function<QCoro::Task<settings::VideoCodec>(
        settings::AppSettings&, bool probeAllowed, std::function<bool()> alive, core::WallTime)>;
    // The SDP text with codec moved to the front.
    using SdpRewriter = std::function<std::string(const std::string& sdp, settings::VideoCodec)>;

    // What a session works with; everything referenced outlives it.
    struct Parts {
        core::Clock& clock;
        rtc::Engine& engine;
        DevicePlatformParts& platform;
        platform::Messenger* messenger;  // null: no host channels
        settings::AppSettings& settings;
        ControlExecutor& executor;
        // The device link's send; false when the link is down.
        std::function<bool(const protocol::ProtocolMessage&)> send;
        // Something screens show changed.
        std::function<void()> notify;
        // The guest limit ran out (the service ends the session).
        std::function<void(DeviceSession&)> timeUp;
        // The desktop stopped the screen's capture (the service ends the session).
        std::function<void(DeviceSession&)> screenEnded;
        // The device service's life: a closing session touches its parts only while it
        // lives.
        core::Alive owner;
        CodecChooser chooseCodec;  // empty: the stored choice, never a probe
        SdpRewriter preferVideo;   // empty: preferVideo of the codec preference
    };

    enum class Approval { allowed, declined, gone };

    DeviceSession(std::shared_ptr<const protocol::SessionIncoming> message, Parts parts);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // What screens read.
    const IncomingSession& state() const { return state_; }
    const std::string& sessionId() const { return state_.sessionId(); }
    bool accepted() const { return state_.accepted; }
    bool rebooting() const { return rebooting_; }
    bool screenSending() const { return screenSender_ != nullptr; }
    bool sampling() const { return sampler_ && sampler_->running(); }
    // Whether the local user's prompt is still open and unanswered.
    bool awaitingApproval() const;
    bool ended() const { return life_.ended(); }

    // Arms the guest time limit; nothing else happens before approve().
    void begin();
    // A trusted portal consent lets it through at once; otherwise the local user's prompt
    // decides (60 seconds). gone: the session ended while it waited.
    QCoro::Task<Approval> approve(const settings::InstallIdentity& identity,
                                  const std::string& endpoint);
    // Why a start failed: the device's outcome, and the reason its session end tells the
    // console (none: the device ended it).
    struct StartFailure {
        std::string outcome;
        std::optional<std::string> reason;
    };
    // Captures the screen, builds the connection and sends the offer. Nothing when the
    // offer is out or the session ended meanwhile; else why the start failed.
    QCoro::Task<std::optional<StartFailure>> run();

    // Broker messages for this session.
    QCoro::Task<void> onSignal(protocol::SignalPayload payload);
    void applyLimit(std::optional<core::WallTime> expiresAt,
                    const std::optional<std::vector<protocol::IceServer>>& iceServers);
    void restartAcknowledged() { restartAck_.complete(true); }
    // The only answer an approval takes, and only while open.
    void answer(const std::shared_ptr<PendingApproval>& approval, bool allowed);

    // Ends it: every continuation of the session stops, the prompt closes as refused,
    // and what it obtained is released (the host's screen filter detached first).
    QCoro::Task<void> close();
    // The same without waiting for the host, when the device itself goes away.
    void closeNow();

private:
    Parts parts_;
    IncomingSession state_;
    core::Lifetime life_;
    bool rebooting_ = false;
    core::Completion<bool> restartAck_;
    std::shared_ptr<rtc::PeerConnection> peer_;
    std::shared_ptr<rtc::MediaStream> stream_;
    std::shared_ptr<rtc::DataChannel> channel_;
    std::unique_ptr<ScreenSender> screenSender_;
    std::unique_ptr<quality::StatsSampler> sampler_;
    bool offerSent_ = false;
    std::vector<rtc::IceCandidate> pendingCandidates_;
    core::Timer limitTimer_;
    std::deque<protocol::ControlCommand> commands_;
    bool commandsRunning_ = false;
    std::vector<ControlFilter> filters_;

    bool _send(const protocol::ProtocolMessage& message) { return parts_.send(message); }
    void _setStatus(std::string text);
    void _armLimit();

    // The stages of run(); each is false when the session ended meanwhile.
    QCoro::Task<settings::VideoCodec> _chooseCodec();
    QCoro::Task<bool> _captureScreen();
    QCoro::Task<bool> _connect();
    QCoro::Task<bool> _addScreen();
    void _openControl();
    QCoro::Task<bool> _sendOffer(settings::VideoCodec codec);

    void _updateIceServers(const std::vector<protocol::IceServer>& servers);
    void _onLocalCandidate(const rtc::IceCandidate& candidate);
    void _sendIce(const rtc::IceCandidate& candidate);
    void _onConnectionState(rtc::PeerConnectionState state);
    void _onChannelState(rtc::DataChannelState state);
    void _onChannelText(const std::string& text);

    QCoro::Task<void> _drainCommands();
    QCoro::Task<void> _dispatch(protocol::ControlCommand command);
    bool _sendControl(const protocol::ControlMessage& message);
    void _sendInfo();
    void _setRecording(bool on);
    QCoro::Task<void> _reboot();
    QCoro::Task<void> _confirmConsent();
    QCoro::Task<void> _screenFilter(std::string method, std::string trackId);
    QCoro::Task<void> _release(std::shared_ptr<rtc::PeerConnection> connection,
                               std::shared_ptr<rtc::MediaStream> stream);
    void _stopAll();
};

}  // namespace lumora::device
