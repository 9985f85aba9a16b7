#pragma once
// The support console's long-lived side: owns the "support" broker link, connects to
// devices by code, keeps one SupportSession per tab, routes the broker's per-session
// messages, offers ratings and keeps the link up only while something needs it.
// Main thread only; emits changed() after every change screens may show.

#include <QObject>
#include <QString>
#include <QUrl>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/protocol/broker_connection.h"
#include "app/protocol/messages.h"
#include "app/quality/rating_outbox.h"
#include "app/settings/auth_store.h"
#include "app/settings/install_identity.h"
#include "app/support/support_session.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "rtc/engine.h"

namespace lumora::support {

class SupportService : public QObject {
    Q_OBJECT
public:
    static constexpr core::Duration kConnectWait{15'000};
    static constexpr core::Duration kDevicesRefresh{15'000};

    struct Options {
        core::Clock& clock;
        rtc::Engine& engine;
        settings::InstallIdentity identity;
        settings::AuthStore* authStore = nullptr;  // kept for a later sign-in; unused
        QUrl endpoint;                             // wss://HOST:8443/ws
        protocol::BrokerTrust trust;
        protocol::BrokerConnection::Connector connector;  // empty: the pinned WebSocket
        SupportSession::BackendFactory recordingBackend;
    };

    explicit SupportService(Options options);
    ~SupportService() override;

    // code is six digits. True when a request was sent or queued for the link.
    bool connect(const std::string& code);
    // Ends the session but keeps its tab.
    QCoro::Task<void> disconnect(std::shared_ptr<SupportSession> session);
    // Ends the session and closes its tab.
    QCoro::Task<void> close(std::shared_ptr<SupportSession> session);

    bool connecting() const { return !pendingConnects_.empty(); }
    bool canConnect() const { return pendingConnects_.empty(); }
    int liveSessions() const;
    bool atSessionLimit() const { return liveSessions() >= maxSessions_; }
    const std::vector<std::shared_ptr<SupportSession>>& sessions() const { return sessions_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::vector<protocol::DeviceEntry>& devices() const { return devices_; }
    bool devicesLoaded() const { return devicesLoaded_; }
    bool signedIn() const { return signedIn_; }
    bool ready() const { return ready_; }
    bool banned() const { return banned_; }
    int maxSessions() const { return maxSessions_; }
    std::optional<std::int64_t> sessionLimitSeconds() const { return sessionLimitSeconds_; }
    // Whether the broker link is running (started and not stopped).
    bool linkRunning() const { return linkRunning_; }
    bool ratingPending() const { return outbox_ && outbox_->hasPending(); }
    // The session whose current id is sessionId; null when there is none.
    std::shared_ptr<SupportSession> find(const std::string& sessionId) const;

signals:
    void changed();
    // A new session's tab was added (the shell selects it).
    void sessionOpened(std::shared_ptr<lumora::support::SupportSession> session);
    // A short text for the user (the message feed).
    void feedMessage(const QString& text);

private:
    Options options_;
    std::unique_ptr<protocol::BrokerConnection> link_;
    std::unique_ptr<quality::RatingOutbox> outbox_;
    bool linkRunning_ = false;
    bool ready_ = false;
    bool banned_ = false;
    bool signedIn_ = false;
    int maxSessions_ = 10;
    std::optional<std::int64_t> sessionLimitSeconds_;
    std::vector<protocol::DeviceEntry> devices_;
    bool devicesLoaded_ = false;
    std::vector<std::shared_ptr<SupportSession>> sessions_;
    std::map<std::string, std::string> pendingConnects_;  // request id -> code
    std::optional<std::string> lastError_;
    core::Timer devicesTimer_;
    core::Timer connectWaitTimer_;
    std::uint64_t linkLosses_ = 0;  // counts disconnections, so a waiting step sees one
    core::Lifetime life_;

    void notify() { emit changed(); }
    protocol::BrokerConnection& link();
    quality::RatingOutbox& outbox();
    void _startLink();
    void _stopLink();
    bool _send(const protocol::ProtocolMessage& message);
    QCoro::Task<void> _onMessage(protocol::BrokerConnection::Message message);
    QCoro::Task<void> _handle(const protocol::ProtocolMessage& message,
                              protocol::BrokerConnection::Message keep);
    void _onReady(const protocol::SupportReady& ready);
    QCoro::Task<void> _onStarted(std::shared_ptr<const protocol::SessionStarted> started);
    void _onError(const protocol::ErrorMessage& error);
    void _onConnectWaitExpired();
    void _onLoss();
    QCoro::Task<void> _endAll(std::string text);
    QCoro::Task<void> _end(std::shared_ptr<SupportSession> session, std::string text,
                           bool rate = true);
    void _idleCheck();
    void _sendPendingConnect();
};

}  // namespace lumora::support
