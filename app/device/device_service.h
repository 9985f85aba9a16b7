#pragma once
// The device role: keeps this computer registered with the broker, holds the connection
// code, and runs the one incoming session from its approval through the screen stream
// to its teardown. Main thread only; emits changed() after every change screens show.

#include <QObject>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/device/control_executor.h"
#include "app/device/device_platform.h"
#include "app/device/incoming_session.h"
#include "app/device/one_shot.h"
#include "app/device/screen_sender.h"
#include "app/device/windows_input.h"
#include "app/protocol/broker_connection.h"
#include "app/protocol/messages.h"
#include "app/quality/rating_outbox.h"
#include "app/quality/rating_prompt.h"
#include "app/quality/stats_sampler.h"
#include "app/settings/app_settings.h"
#include "app/settings/install_identity.h"
#include "core/clock.h"
#include "core/deadline.h"
#include "platform/messenger.h"
#include "rtc/engine.h"

namespace lumora::device {

// The computer's host name trimmed, "windows" when that leaves nothing, at most 100
// characters.
QCoro::Task<std::string> localDeviceName();
// The same rule over a given host name.
std::string deviceNameFrom(const std::string& hostName);

class DeviceService : public QObject {
    Q_OBJECT
public:
    static constexpr core::Duration kCodeCap{120'000};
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

    // Collaborators; everything referenced must outlive the service.
    struct Options {
        core::Clock& clock;
        rtc::Engine& engine;
        DevicePlatformParts& platform;
        platform::Messenger* messenger = nullptr;  // null: no host channels
        QUrl endpoint;                             // wss://HOST:8443/ws
        protocol::BrokerTrust trust;
        protocol::BrokerConnection::Connector connector;  // empty: the pinned WebSocket
        CodecChooser chooseCodec;                         // empty: the stored choice, never a probe
        SdpRewriter preferVideo;  // empty: preferVideo of the codec preference
    };

    // Sends nothing and opens no link until start().
    DeviceService(settings::InstallIdentity identity, std::string deviceName,
                  settings::AppSettings& settings, Options options);
    ~DeviceService() override;

    void start();

    bool online() const { return connected() && registered_; }
    bool connected() const { return link_ && link_->connected(); }
    bool registered() const { return registered_; }
    bool blocked() const { return blocked_; }
    const std::optional<std::string>& code() const { return code_; }
    const std::optional<core::Deadline>& codeDeadline() const { return codeDeadline_; }
    const std::optional<std::string>& errorText() const { return errorText_; }
    const std::optional<std::string>& outcome() const { return outcome_; }
    // The current session; null when none runs.
    const IncomingSession* session() const { return session_.get(); }
    quality::RatingPrompt* ratingPrompt() const { return ratingPrompt_.get(); }
    // True while a submitted rating has not reached the broker yet.
    bool ratingPending() const { return ratings_ && ratings_->hasPending(); }
    const std::string& deviceName() const { return deviceName_; }
    const ControlExecutor& executor() const { return executor_; }

    // Session resources, for the screens' status and for tests.
    const std::shared_ptr<rtc::PeerConnection>& peerConnection() const { return peer_; }
    const std::shared_ptr<rtc::DataChannel>& dataChannel() const { return channel_; }
    bool screenSending() const { return screenSender_ != nullptr; }
    bool sampling() const { return sampler_ && sampler_->running(); }
    bool rebooting() const { return rebooting_; }

    // Only the current session's open, unanswered approval takes the answer.
    void answerApproval(const PendingApproval* approval, bool allowed);
    // The local user's end button; declines while the prompt is open.
    QCoro::Task<void> endSession();

signals:
    void changed();

private:
    using Session = std::shared_ptr<IncomingSession>;

    settings::InstallIdentity identity_;
    std::string deviceName_;
    settings::AppSettings& settings_;
    Options options_;
    WindowsInput input_;
    ControlExecutor executor_;
    std::unique_ptr<protocol::BrokerConnection> link_;
    std::unique_ptr<quality::RatingOutbox> ratings_;

    bool registered_ = false;
    bool blocked_ = false;
    std::optional<std::string> code_;
    std::optional<core::Deadline> codeDeadline_;
    std::optional<std::string> errorText_;
    Session session_;
    std::optional<std::string> outcome_;
    std::unique_ptr<quality::RatingPrompt> ratingPrompt_;

    std::shared_ptr<rtc::PeerConnection> peer_;
    std::shared_ptr<rtc::MediaStream> stream_;
    std::shared_ptr<rtc::DataChannel> channel_;
    std::unique_ptr<ScreenSender> screenSender_;
    std::unique_ptr<quality::StatsSampler> sampler_;
    bool offerSent_ = false;
    std::vector<rtc::IceCandidate> pendingCandidates_;
    core::Timer limitTimer_;
    std::deque<std::pair<Session, std::string>> controlQueue_;
    bool controlRunning_ = false;
    bool rebooting_ = false;
    std::shared_ptr<OneShot> restartAck_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    void notify() { emit changed(); }
    protocol::BrokerConnection& _broker();
    quality::RatingOutbox& _ratings();
    bool _send(const protocol::ProtocolMessage& message);

    QCoro::Task<void> _onMessage(protocol::BrokerConnection::Message message);
    QCoro::Task<void> _handle(protocol::BrokerConnection::Message message);
    void _onError(const protocol::ErrorMessage& error);
    void _onDisconnected();

    QCoro::Task<void> _startSession(std::shared_ptr<const protocol::SessionIncoming> message);
    QCoro::Task<void> _runSession(Session s);
    QCoro::Task<bool> _approve(Session s);
    QCoro::Task<std::shared_ptr<rtc::MediaStream>> _captureScreen();
    QCoro::Task<void> _onSignal(protocol::SignalPayload payload);
    QCoro::Task<void> _onEnded(Session s, std::string by);
    void _applyLimit(const Session& s, std::optional<core::WallTime> expiresAt,
                     const std::optional<std::vector<protocol::IceServer>>& iceServers);
    void _armLimit(const Session& s);
    QCoro::Task<void> _expireGuest(Session s);
    QCoro::Task<void> _teardown();
    QCoro::Task<void> _release(std::shared_ptr<rtc::PeerConnection> connection,
                               std::shared_ptr<rtc::MediaStream> stream);
    void _offerRating(const Session& s);
    void _sendIce(const std::string& sessionId, const rtc::IceCandidate& candidate);
    void _updateIceServers(rtc::PeerConnection& connection,
                           const std::vector<protocol::IceServer>& servers);
    void _setStatus(const Session& s, std::string text);
    void _bringToFront();
    QCoro::Task<void> _screenFilter(std::string method, std::string trackId);

    void _onLocalCandidate(const Session& s, const rtc::IceCandidate& candidate);
    void _onConnectionState(const Session& s, rtc::PeerConnectionState state);
    void _onChannelState(const Session& s, rtc::DataChannelState state);
    void _onChannelText(const Session& s, const std::string& text);
    QCoro::Task<void> _drainControl();
    QCoro::Task<void> _onControl(Session s, std::string text);
    bool _sendControl(const protocol::ControlMessage& message);
    void _sendInfo();
    void _setRecording(const Session& s, bool on);
    QCoro::Task<void> _reboot(Session s);
    QCoro::Task<void> _confirmConsent(Session s, std::shared_ptr<rtc::PeerConnection> connection);
};

}  // namespace lumora::device
