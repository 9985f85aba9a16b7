#include "app/support/support_service.h"

#include <algorithm>

#include "app/texts/outcome_texts.h"
#include "core/detached.h"
#include "core/log.h"
#include "core/random.h"

namespace lumora::support {

using protocol::BrokerConnection;

namespace {

const char* const kBannedText =
    "Доступ закрыт администратором. С этого компьютера или адреса подключаться нельзя. "
    "Обратитесь к администратору Lumora.";
const char* const kCodeUnavailableText = "Подключение по коду недоступно на этом сервере.";

std::string resumeFailedText(const std::string& reason) {
    if (reason == "timeout") {
        return "Устройство не вернулось в сеть за 10 минут после перезагрузки. Подключитесь по "
               "новому коду";
    }
    if (reason == "time_limit") {
        return "Время сеанса (10 минут) истекло во время перезагрузки";
    }
    if (reason == "device_busy") {
        return "После перезагрузки устройство занято другим сеансом";
    }
    return "Не удалось восстановить сеанс после перезагрузки. Подключитесь по новому коду";
}

bool offersRating(const std::string& by) {
    return by != "declined" && by != "banned" && by != "shutdown" && by != "screen_unavailable";
}

}  // namespace

SupportService::SupportService(Options options) : options_(std::move(options)) {}

SupportService::~SupportService() {
    // Ended first, so a coroutine that resumes from here on sees the service as gone and leaves
    // its members alone.
    life_.end();
    connectWaitTimer_.cancel();
    devicesTimer_.cancel();
}

BrokerConnection& SupportService::link() {
    // Built on first use and then kept; later stops and starts work on the same connection. Its
    // callbacks capture this service, so the connection must not outlive it.
    if (!link_) {
        BrokerConnection::Options o;
        o.endpoint = options_.endpoint;
        o.label = "support";
        o.hello = [this]() -> BrokerConnection::Message {
            return std::make_shared<protocol::SupportHello>(
                protocol::kProtocolVersion, "windows", std::nullopt, options_.identity.id,
                options_.identity.secret, protocol::kSupportFeatures);
        };
        o.onMessage = [this](BrokerConnection::Message m) { return _onMessage(std::move(m)); };
        o.onChange = [this] { notify(); };
        o.onLoss = [this] { _onLoss(); };
        o.connector = options_.connector;
        o.trust = options_.trust;
        link_ = std::make_unique<BrokerConnection>(options_.clock, std::move(o));
    }
    return *link_;
}

quality::RatingOutbox& SupportService::outbox() {
    if (!outbox_) {
        outbox_ = std::make_unique<quality::RatingOutbox>(
            [this](const protocol::ProtocolMessage& m) { return _send(m); });
    }
    return *outbox_;
}

void SupportService::_startLink() {
    linkRunning_ = true;
    link().start();
}

void SupportService::_stopLink() {
    if (!link_ || !linkRunning_) {
        return;
    }
    // Cleared before stop(), because _onLoss starts _endAll, which can reach _idleCheck and come
    // back here. The flag ends that loop.
    linkRunning_ = false;
    link_->stop();  // calls _onLoss when the link was up
}

bool SupportService::_send(const protocol::ProtocolMessage& message) {
    return link_ && link_->send(message);
}

int SupportService::liveSessions() const {
    // Ended sessions stay listed until close() removes them, so the size of the list would count
    // too many.
    return static_cast<int>(std::count_if(sessions_.begin(), sessions_.end(), [](const auto& s) {
        return s->phase() != SessionPhase::ended;
    }));
}

std::shared_ptr<SupportSession> SupportService::find(const std::string& sessionId) const {
    for (const auto& s : sessions_) {
        if (s->sessionId() == sessionId) {
            return s;
        }
    }
    return nullptr;
}

// True means that the request was accepted, not that a session exists. The outcome comes later, as
// sessionOpened or as a text in lastError_.
bool SupportService::connect(const std::string& code) {
    lastError_.reset();
    if (connecting()) {
        return false;
    }
    if (atSessionLimit()) {
        lastError_ = texts::sessionRejectedText("session_limit");
        notify();
        return false;
    }
    const std::string requestId = core::uuidV4();
    // The entry stays after sending, until an answer with the same request id, an error or a loss
    // removes it.
    pendingConnects_[requestId] = code;
    if (ready_) {
        _send(protocol::SessionConnect(requestId, code));
    } else {
        // One timer covers the whole wait for the link to become ready; once the request is sent,
        // it no longer runs.
        connectWaitTimer_ =
            options_.clock.singleShot(kConnectWait, [this] { _onConnectWaitExpired(); });
        _startLink();
    }
    notify();
    return true;
}

void SupportService::_onConnectWaitExpired() {
    // The queue and the error text are settled before the link stops. _onLoss may run inside
    // _stopLink and would otherwise see a pending request and write its own text.
    pendingConnects_.clear();
    lastError_ = "Нет связи с сервером. Повторите попытку.";
    _stopLink();
    notify();
}

void SupportService::_sendPendingConnect() {
    if (pendingConnects_.empty()) {
        return;
    }
    const auto& [requestId, code] = *pendingConnects_.begin();
    _send(protocol::SessionConnect(requestId, code));
}

QCoro::Task<void> SupportService::_onMessage(BrokerConnection::Message message) {
    if (!message) {
        co_return;
    }
    const core::Alive alive = life_.alive();
    co_await _handle(*message, message);
    if (!alive) {
        co_return;
    }
    // Checked once the message has taken full effect: if the only request was rejected and no
    // session is listed, the link can go down now.
    _idleCheck();
    notify();
}

QCoro::Task<void> SupportService::_handle(const protocol::ProtocolMessage& message,
                                          BrokerConnection::Message keep) {
    using namespace protocol;
    if (const auto* ready = message.as<SupportReady>()) {
        _onReady(*ready);
    } else if (message.as<SessionStarted>() != nullptr) {
        co_await _onStarted(std::static_pointer_cast<const SessionStarted>(keep));
    } else if (const auto* rejected = message.as<SessionRejected>()) {
        pendingConnects_.erase(rejected->requestId);
        lastError_ = texts::sessionRejectedText(rejected->reason, rejected->retryAfterSeconds);
    } else if (const auto* signalMessage = message.as<SignalMessage>()) {
        if (auto session = find(signalMessage->sessionId)) {
            co_await session->onSignal(signalMessage->payload);
        }
    } else if (const auto* ended = message.as<SessionEnded>()) {
        if (auto session = find(ended->sessionId)) {
            if (ended->by == "reboot") {
                session->waitForDevice();
            } else {
                co_await _end(session, texts::sessionEndedText(ended->by), offersRating(ended->by));
            }
        }
    } else if (const auto* failed = message.as<SessionResumeFailed>()) {
        if (auto session = find(failed->sessionId)) {
            co_await _end(session, resumeFailedText(failed->reason));
        }
    } else if (const auto* rebooting = message.as<SessionRebooting>()) {
        if (auto session = find(rebooting->sessionId)) {
            session->markRebooting(rebooting->resumeUntil);
        }
    } else if (const auto* limit = message.as<SessionLimit>()) {
        if (auto session = find(limit->sessionId)) {
            session->applyLimit(*limit);
        }
    } else if (const auto* saved = message.as<SessionRatingSaved>()) {
        outbox().saved(saved->sessionId);
    } else if (const auto* list = message.as<DevicesMessage>()) {
        devices_ = list->devices;
        devicesLoaded_ = true;
    } else if (const auto* errorMessage = message.as<ErrorMessage>()) {
        _onError(*errorMessage);
    }
}

void SupportService::_onReady(const protocol::SupportReady& ready) {
    ready_ = true;
    // Being let in shows that the ban no longer holds, so its text goes too. Other errors stay.
    if (banned_) {
        banned_ = false;
        lastError_.reset();
    }
    outbox().flush();
    signedIn_ = ready.signedIn;
    maxSessions_ = ready.maxSessions;
    sessionLimitSeconds_ = ready.sessionLimitSeconds;
    // Cancelled whatever the sign-in state, so a ready message that reports signed out leaves no
    // refresh running.
    devicesTimer_.cancel();
    if (signedIn_) {
        _send(*protocol::DevicesList::instance());
        devicesTimer_ = options_.clock.periodic(
            kDevicesRefresh, [this] { _send(*protocol::DevicesList::instance()); });
    } else {
        devices_.clear();
        devicesLoaded_ = false;
    }
    // An active timer marks a request made before the link was ready. One that was already sent
    // has no timer and is not sent twice.
    if (connectWaitTimer_.active()) {
        connectWaitTimer_.cancel();
        _sendPendingConnect();
    }
}

QCoro::Task<void> SupportService::_onStarted(
    std::shared_ptr<const protocol::SessionStarted> started) {
    // This started message continues an earlier session. If that one is unknown or not rebooting,
    // the broker is told to end the new session, as nothing here would take it over.
    if (started->resumes) {
        auto session = find(*started->resumes);
        if (!session || session->phase() != SessionPhase::rebooting) {
            _send(protocol::SessionEnd(started->sessionId, std::nullopt));
        } else {
            session->resume(started);
        }
        co_return;
    }
    pendingConnects_.erase(started->requestId);
    lastError_.reset();
    auto session = std::make_shared<SupportSession>(
        sessionLimitSeconds_, [this](const protocol::ProtocolMessage& m) { return _send(m); },
        started,
        SupportSession::Parts{.engine = options_.engine,
                              .clock = options_.clock,
                              .recordingBackend = options_.recordingBackend});
    const core::Alive alive = life_.alive();
    // A count, not a look at ready_: the link can drop and return during init(), and ready_ would
    // then be true again. If it was 3 before and is 4 after, the session belongs to a lost link.
    const std::uint64_t losses = linkLosses_;
    co_await session->init();
    if (!alive) {
        co_return;
    }
    // Listed only after init(), so until then find() does not return it and _endAll does not reach
    // it.
    sessions_.push_back(session);
    if (linkLosses_ != losses) {
        // The loss ended every listed session but missed this one; its broker side is gone.
        co_await _end(session, texts::sessionEndedText("disconnect"));
        if (!alive) {
            co_return;
        }
    }
    // Sent even if the session has just been ended, so listeners still receive it, together with
    // its end text.
    emit sessionOpened(session);
}

void SupportService::_onError(const protocol::ErrorMessage& error) {
    const std::string& code = error.code;
    // These codes refuse the connection as a whole, so the link is stopped instead of showing a
    // feed message. banned_ stays set until the next ready message.
    if (code == "unauthorized" || code == "sign_in_required" || code == "banned") {
        banned_ = code == "banned";
        lastError_ = banned_ ? kBannedText : kCodeUnavailableText;
        connectWaitTimer_.cancel();
        pendingConnects_.clear();
        _stopLink();
        return;
    }
    // The outbox looks at the code first; if it claims the error, nothing goes to the feed.
    if (outbox().refused(code)) {
        return;
    }
    if (code != "unknown_session") {
        emit feedMessage(QString::fromStdString(texts::brokerErrorText(code)));
    }
}

void SupportService::_onLoss() {
    ++linkLosses_;
    ready_ = false;
    signedIn_ = false;
    devicesTimer_.cancel();
    connectWaitTimer_.cancel();
    // A text that is already set explains the failure better, so the general one is used only for
    // a pending request without any.
    if (connecting() && !lastError_) {
        lastError_ = "Связь с сервером потеряна. Повторите попытку.";
    }
    pendingConnects_.clear();
    // Detached because this is a plain callback and cannot wait, while ending a session may take
    // time.
    core::startDetached(_endAll(texts::sessionEndedText("disconnect")), "[support] link loss");
}

QCoro::Task<void> SupportService::_endAll(std::string text) {
    const core::Alive alive = life_.alive();
    // A copy: a tab may close while a session's recording is being saved.
    const auto sessions = sessions_;
    for (const auto& session : sessions) {
        co_await _end(session, text);
        if (!alive) {
            co_return;
        }
    }
    _idleCheck();
    notify();
}

QCoro::Task<void> SupportService::_end(std::shared_ptr<SupportSession> session, std::string text,
                                       bool rate) {
    // Several paths can end the same session, such as disconnect() followed by the broker's own
    // message. The first one wins and its text stays.
    if (!session || session->phase() == SessionPhase::ended) {
        co_return;
    }
    // The prompt is attached before markEnded, so it is there when the end becomes visible. A
    // session that never went live gets none, and an existing prompt is not replaced.
    if (rate && session->everLive() && session->rating() == nullptr) {
        session->offerRating(std::make_unique<quality::RatingPrompt>(
            options_.clock, session->sessionId(),
            [this](quality::RatingPrompt& prompt, const protocol::SessionRating& rating) {
                outbox().send(prompt, rating);
            }));
    }
    co_await session->markEnded(std::move(text));
}

QCoro::Task<void> SupportService::disconnect(std::shared_ptr<SupportSession> session) {
    const core::Alive alive = life_.alive();
    if (session && session->phase() != SessionPhase::ended) {
        // The broker is told first, but its answer is not awaited: the session ends here even if
        // the message could not be sent.
        _send(protocol::SessionEnd(session->sessionId(), std::nullopt));
        co_await _end(session, "Сеанс завершён");
        if (!alive) {
            co_return;
        }
    }
    notify();
}

QCoro::Task<void> SupportService::close(std::shared_ptr<SupportSession> session) {
    if (!session) {
        co_return;
    }
    const core::Alive alive = life_.alive();
    co_await disconnect(session);
    if (!alive) {
        co_return;
    }
    // Taken off the list only after its end has finished. The parameter still holds the session,
    // so dispose() can run on it, and the idle check below needs the shorter list.
    std::erase(sessions_, session);
    co_await session->dispose();
    if (!alive) {
        co_return;
    }
    _idleCheck();
    notify();
}

void SupportService::_idleCheck() {
    // An ended session that is still listed keeps the link up, and so does a rating that is still
    // pending.
    if (pendingConnects_.empty() && sessions_.empty() && !ratingPending()) {
        _stopLink();
    }
}

}  // namespace lumora::support
