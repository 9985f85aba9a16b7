#pragma once
// The device role: keeps this computer registered with the broker, holds the connection
// code, starts the one incoming session (a DeviceSession, which owns everything the
// session obtains) and ends it with its outcome and rating. Main thread only; emits
// changed() after every change screens show.

#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/device/control_executor.h"
#include "app/device/device_platform_parts.h"
#include "app/device/device_session.h"
#include "app/device/incoming_session.h"
#include "app/device/synthetic_input.h"
#include "app/device/system_commands.h"
#include "app/protocol/broker_connection.h"
#include "app/protocol/messages.h"
#include "app/quality/rating_outbox.h"
#include "app/quality/rating_prompt.h"
#include "app/settings/app_settings.h"
#include "app/settings/install_identity.h"
#include "core/clock.h"
#include "core/deadline.h"
#include "core/lifetime.h"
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

    using CodecChooser = DeviceSession::CodecChooser;
    using SdpRewriter = DeviceSession::SdpRewriter;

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

    // Sends nothing and opens no link until start(), which also takes back a one-time
    // start at login that brought this program back after a restart.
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
    const IncomingSession* session() const { return session_ ? &session_->state() : nullptr; }
    quality::RatingPrompt* ratingPrompt() const { return ratingPrompt_.get(); }
    // True while a submitted rating has not reached the broker yet.
    bool ratingPending() const { return ratings_ && ratings_->hasPending(); }
    const std::string& deviceName() const { return deviceName_; }
    const ControlExecutor& executor() const { return executor_; }

    // The current session's resources, for the screens' status and for tests.
    bool screenSending() const { return session_ && session_->screenSending(); }
    bool sampling() const { return session_ && session_->sampling(); }
    bool rebooting() const { return session_ && session_->rebooting(); }

    // Whether this program starts when the user logs in; off until the user turns it on.
    bool startsAtLogin() const { return options_.platform.autostart().enabled(); }
    // False when the system's autostart list could not be changed.
    bool setStartsAtLogin(bool on);

    // Only the current session's open, unanswered approval takes the answer; an approval
    // that is gone (or another session's) changes nothing.
    void answerApproval(const std::weak_ptr<PendingApproval>& approval, bool allowed);
    // The local user's end button; declines while the prompt is open.
    QCoro::Task<void> endSession();

signals:
    void changed();

private:
    using Session = std::shared_ptr<DeviceSession>;

    settings::InstallIdentity identity_;
    std::string deviceName_;
    settings::AppSettings& settings_;
    Options options_;
    core::Lifetime life_;
    SyntheticInput input_;
    SystemCommands system_;
    ControlExecutor executor_;
    std::unique_ptr<protocol::BrokerConnection> link_;
    std::unique_ptr<quality::RatingOutbox> ratings_;

    bool registered_ = false;
    bool blocked_ = false;
    std::optional<std::string> code_;
    std::optional<core::Deadline> codeDeadline_;
    std::optional<std::string> errorText_;
    Session session_;
    std::uint64_t sessionSerial_ = 0;  // counts the sessions that became current
    std::optional<std::string> outcome_;
    std::unique_ptr<quality::RatingPrompt> ratingPrompt_;

    void notify() { emit changed(); }
    protocol::BrokerConnection& _broker();
    quality::RatingOutbox& _ratings();
    bool _send(const protocol::ProtocolMessage& message);
    DeviceSession::Parts _sessionParts();

    QCoro::Task<void> _onMessage(protocol::BrokerConnection::Message message);
    QCoro::Task<void> _handle(protocol::BrokerConnection::Message message);
    void _onError(const protocol::ErrorMessage& error);
    void _onDisconnected();

    QCoro::Task<void> _startSession(std::shared_ptr<const protocol::SessionIncoming> message);
    void _onTimeUp(DeviceSession& session);
    void _onScreenEnded(DeviceSession& session);
    // Ends the session: its resources go, then (unless a newer session arrived while they
    // went) the outcome is shown and the rating offered.
    QCoro::Task<void> _conclude(Session s, std::string outcome, bool offerRating);
    void _offerRating(const DeviceSession& s);
};

}  // namespace lumora::device
