/*
 * Reacts to broker messages, local user calls and session callbacks, and keeps the state that
 * screens read. _onMessage wraps _handle, which updates that state or routes a message to the
 * session with the matching id. _startSession takes a session through closing its predecessor,
 * approval and run; _conclude closes it and publishes the outcome, while a lost link is handled in
 * _onDisconnected. Because coroutines can outlive the service or their session, they check the
 * life_ token, and often the session too, after an await before touching members.
 */
#include "app/device/device_service.h"

#include <QSysInfo>
#include <exception>

#include "app/device/window_notice.h"
#include "app/texts/screen_texts.h"
#include "core/detached.h"
#include "core/error_text.h"
#include "core/log.h"

namespace lumora::device {

using protocol::BrokerConnection;

namespace {

const char* const kDeclined = "Подключение отклонено";
const char* const kEnded = "Сеанс завершён";
// Used both when the broker reports the limit for a session outside the portal and when the local
// timer fires first, so the user reads the same text either way.
const char* const kGuestTimeOver = "Время сеанса (10 минут) истекло";
const char* const kLinkLost = "Связь с сервером потеряна, сеанс завершён";

// Maps the broker's reason to the text shown to the user. A reason without its own branch, such as
// "reboot", gives the general kEnded.
std::string endedOutcome(const std::string& by, bool portal) {
    if (by == "time_limit") {
        return portal ? "Время сеанса истекло" : kGuestTimeOver;
    }
    if (by == "support") {
        return "Специалист завершил сеанс";
    }
    if (by == "declined") {
        return kDeclined;
    }
    if (by == "banned") {
        return "Сеанс завершён: доступ закрыт администратором";
    }
    return kEnded;
}

// A list of exclusions: an unfamiliar reason still allows a rating. _offerRating applies its own
// conditions afterwards, so true here does not guarantee a prompt.
bool endedOffersRating(const std::string& by) {
    return by != "reboot" && by != "declined" && by != "unanswered" && by != "banned" &&
           by != "shutdown";
}

}  // namespace

// Trims by position: for "  PC-7 \n" first is 2 and last is 5, so four characters are kept. An
// empty or all-blank name takes the early return, which also keeps npos out of the arithmetic
// below.
std::string deviceNameFrom(const std::string& hostName) {
    const auto first = hostName.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) {
        return "windows";
    }
    const auto last = hostName.find_last_not_of(" \t\r\n\f\v");
    std::string name = hostName.substr(first, last - first + 1);
    // Cut by characters, not bytes, so a non-ASCII name stays valid UTF-8.
    const QString text = QString::fromStdString(name);
    // The size counts UTF-16 units: a name of 100 Cyrillic letters takes 200 bytes in UTF-8 yet
    // stays whole.
    if (text.size() > 100) {
        return text.left(100).toStdString();
    }
    return name;
}

QCoro::Task<std::string> localDeviceName() {
    co_return deviceNameFrom(QSysInfo::machineHostName().toStdString());
}

// executor_ borrows input_ and system_, which in turn use options_, so the declaration order of
// these members in the class must stay as it is.
DeviceService::DeviceService(settings::InstallIdentity identity, std::string deviceName,
                             settings::AppSettings& settings, Options options)
    : identity_(std::move(identity)),
      deviceName_(std::move(deviceName)),
      settings_(settings),
      options_(std::move(options)),
      input_(options_.platform.input()),
      system_(options_.platform.actions()),
      executor_(input_, system_, options_.platform.os()) {}

DeviceService::~DeviceService() {
    // Ended first, so a coroutine that resumes during or after the teardown sees the token off and
    // leaves the members alone.
    life_.end();
    if (session_) {
        session_->closeNow();  // lets a waiting start finish and free itself
    }
    // The link's callbacks capture this. Left to the automatic order it would be destroyed after
    // the session and code members, so it goes while those still exist.
    link_.reset();
}

// Creates the link on first use and returns the same one afterwards. The hello message is built
// when the link asks for it, not here.
BrokerConnection& DeviceService::_broker() {
    if (!link_) {
        BrokerConnection::Options o;
        o.endpoint = options_.endpoint;
        o.label = "device";
        o.hello = [this]() -> BrokerConnection::Message {
            return std::make_shared<protocol::DeviceRegister>(
                protocol::kProtocolVersion, identity_.id, identity_.secret, deviceName_,
                protocol::DevicePlatform::windows, "app", protocol::kDeviceFeatures,
                options_.platform.os());
        };
        o.onMessage = [this](BrokerConnection::Message m) { return _onMessage(std::move(m)); };
        o.onChange = [this] { notify(); };
        o.onLoss = [this] { _onDisconnected(); };
        o.connector = options_.connector;
        o.trust = options_.trust;
        link_ = std::make_unique<BrokerConnection>(options_.clock, std::move(o));
    }
    return *link_;
}

quality::RatingOutbox& DeviceService::_ratings() {
    if (!ratings_) {
        ratings_ = std::make_unique<quality::RatingOutbox>(
            [this](const protocol::ProtocolMessage& m) { return _send(m); });
    }
    return *ratings_;
}

// False when no link exists yet or the link did not take the message; the rating outbox receives
// this result, while the session endings below ignore it.
bool DeviceService::_send(const protocol::ProtocolMessage& message) {
    return link_ && link_->send(message);
}

void DeviceService::start() {
    options_.platform.autostart().disarmOnce();
    _broker().start();
}

bool DeviceService::setStartsAtLogin(bool on) {
    const bool changed = options_.platform.autostart().setEnabled(on);
    notify();
    return changed;
}

// The callbacks capture this, so owner gives the session the service's life token alongside them.
// executor_ is shared by successive sessions, which is how a held button is remembered between
// them.
DeviceSession::Parts DeviceService::_sessionParts() {
    return DeviceSession::Parts{
        .clock = options_.clock,
        .engine = options_.engine,
        .platform = options_.platform,
        .messenger = options_.messenger,
        .settings = settings_,
        .executor = executor_,
        .send = [this](const protocol::ProtocolMessage& m) { return _send(m); },
        .notify = [this] { notify(); },
        .timeUp = [this](DeviceSession& s) { _onTimeUp(s); },
        .screenEnded = [this](DeviceSession& s) { _onScreenEnded(s); },
        .owner = life_.alive(),
        .chooseCodec = options_.chooseCodec,
        .preferVideo = options_.preferVideo,
    };
}

// ---- broker messages

QCoro::Task<void> DeviceService::_onMessage(BrokerConnection::Message message) {
    if (!message) {
        co_return;
    }
    // Taken before the await, because the service may be gone when _handle finishes; the token is
    // a local and can still be asked then.
    const core::Alive alive = life_.alive();
    std::exception_ptr failure;
    try {
        co_await _handle(message);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    if (failure) {
        core::logLine("[device] " + std::string(message->type()) +
                      " failed: " + core::errorText(failure));
    }
    // Runs after a failure as well, since _handle may have changed state before it threw.
    notify();
}

// The message is held by value, so the typed pointers taken from it stay valid across the awaits
// below.
QCoro::Task<void> DeviceService::_handle(BrokerConnection::Message message) {
    using namespace protocol;
    // Returns a shared pointer, which keeps the session alive while a handler awaits, or null when
    // the id is not the current one; late messages for an earlier session are dropped that way.
    const auto current = [this](const std::string& sessionId) -> Session {
        return session_ && session_->sessionId() == sessionId ? session_ : nullptr;
    };
    if (message->as<DeviceRegistered>() != nullptr) {
        // Ratings that could not be sent earlier go out now that the broker has accepted the
        // registration.
        registered_ = true;
        errorText_.reset();
        _ratings().flush();
    } else if (const auto* codeMessage = message->as<DeviceCode>()) {
        // A code and a block exclude each other: a new code lifts the block, and a block drops the
        // code.
        blocked_ = false;
        code_ = codeMessage->code;
        codeDeadline_ = core::Deadline(codeMessage->expiresAt, kCodeCap, options_.clock);
    } else if (message->as<DeviceBlocked>() != nullptr) {
        blocked_ = true;
        code_.reset();
    } else if (const auto* errorMessage = message->as<ErrorMessage>()) {
        _onError(*errorMessage);
    } else if (const auto* saved = message->as<SessionRatingSaved>()) {
        _ratings().saved(saved->sessionId);
    } else if (message->as<SessionIncoming>() != nullptr) {
        // Detached because starting includes waiting for the user's approval; this handler must
        // return so that an end or a signal for the same session can be processed meanwhile.
        core::startDetached(_startSession(std::static_pointer_cast<const SessionIncoming>(message)),
                            "[device] session start");
    } else if (const auto* signalMessage = message->as<SignalMessage>()) {
        if (auto s = current(signalMessage->sessionId)) {
            co_await s->onSignal(signalMessage->payload);
        }
    } else if (const auto* limit = message->as<SessionLimit>()) {
        if (auto s = current(limit->sessionId)) {
            s->applyLimit(limit->expiresAt, limit->iceServers);
        }
    } else if (const auto* rebooting = message->as<SessionRebooting>()) {
        if (auto s = current(rebooting->sessionId)) {
            s->restartAcknowledged();
        }
    } else if (const auto* ended = message->as<SessionEnded>()) {
        if (auto s = current(ended->sessionId)) {
            co_await _conclude(s, endedOutcome(ended->by, s->state().message->tarvoSession),
                               endedOffersRating(ended->by));
        }
    }
}

void DeviceService::_onError(const protocol::ErrorMessage& error) {
    core::logLine("[device] broker error " + error.code + ": " + error.message);
    // The outbox looks first: an error it recognises as the answer to a rating changes neither the
    // block nor the error text.
    if (_ratings().refused(error.code)) {
        return;
    }
    // "unknown_session" has no branch that acts on it, so it is logged but never shown to the
    // user.
    if (error.code == "banned") {
        blocked_ = true;
        code_.reset();
    } else if (error.code != "unknown_session") {
        errorText_ = error.message.empty() ? error.code : error.message;
    }
}

void DeviceService::_onDisconnected() {
    registered_ = false;
    code_.reset();
    // Taken out of session_ before closing, so nothing arriving during the teardown finds it.
    // Unlike _conclude, the outcome is set at once, without waiting for the close to finish.
    if (Session s = std::exchange(session_, nullptr)) {
        core::startDetached(s->close(), "[device] teardown");
        outcome_ = kLinkLost;
        _offerRating(*s);
    }
    notify();
}

// ---- sessions

QCoro::Task<void> DeviceService::_startSession(
    std::shared_ptr<const protocol::SessionIncoming> message) {
    const core::Alive alive = life_.alive();
    auto s = std::make_shared<DeviceSession>(std::move(message), _sessionParts());
    // The new session becomes current before the old one is closed, so messages with its id
    // already reach it during the wait. The raised serial tells a _conclude still closing the old
    // session to stay silent.
    const Session old = std::exchange(session_, s);
    ++sessionSerial_;
    outcome_.reset();
    // Awaited before the new session obtains anything, so the old one's resources are
    // out of the way first.
    if (old) {
        co_await old->close();
    }
    // The wait may have outlived the service, or this session may itself have been ended by the
    // broker or replaced by a newer one.
    if (!alive || s->ended()) {
        co_return;
    }
    if (ratingPrompt_) {
        ratingPrompt_->dismiss();
    }
    s->begin();
    notify();
    const DeviceSession::Approval approval =
        co_await s->approve(identity_, options_.endpoint.toString().toStdString());
    // With gone there is nothing left to decide here, so no end message is sent and no outcome is
    // set.
    if (!alive || approval == DeviceSession::Approval::gone) {
        co_return;
    }
    if (approval != DeviceSession::Approval::allowed) {
        // The broker is told whether the user refused or did not answer, but the local text is
        // kDeclined in both cases.
        const bool unanswered = approval == DeviceSession::Approval::unanswered;
        _send(protocol::SessionEnd(s->sessionId(), unanswered ? "unanswered" : "declined"));
        co_await _conclude(s, kDeclined, false);
        co_return;
    }
    const std::optional<DeviceSession::StartFailure> failure = co_await s->run();
    // No failure means the session started and goes on by itself. One that has already ended needs
    // no second end message.
    if (!alive || !failure || s->ended()) {
        co_return;
    }
    _send(protocol::SessionEnd(s->sessionId(), failure->reason));
    co_await _conclude(s, failure->outcome, false);
}

void DeviceService::_onTimeUp(DeviceSession& session) {
    // The callback may come from a session that is no longer current; it must not end its
    // successor.
    if (session_.get() != &session) {
        return;
    }
    // The shared copy keeps the session alive after _conclude clears session_.
    const Session s = session_;
    _send(protocol::SessionEnd(s->sessionId(), std::nullopt));
    core::startDetached(_conclude(s, kGuestTimeOver, true), "[device] time limit");
}

void DeviceService::_onScreenEnded(DeviceSession& session) {
    if (session_.get() != &session) {
        return;
    }
    const Session s = session_;
    _send(protocol::SessionEnd(s->sessionId(), std::nullopt));
    // Differs from the time limit in its text and in offering no rating.
    core::startDetached(_conclude(s, texts::kScreenStoppedByDesktop, false),
                        "[device] screen stopped");
}

QCoro::Task<void> DeviceService::endSession() {
    const Session s = session_;
    if (!s) {
        co_return;
    }
    // Read before the session is closed, since it decides three things: the reason sent, the text
    // shown and whether a rating is offered. An open prompt means "declined", kDeclined and no
    // rating.
    const bool declined = s->awaitingApproval();
    _send(protocol::SessionEnd(s->sessionId(),
                               declined ? std::optional<std::string>("declined") : std::nullopt));
    co_await _conclude(s, declined ? kDeclined : kEnded, !declined);
}

QCoro::Task<void> DeviceService::_conclude(Session s, std::string outcome, bool offerRating) {
    const core::Alive alive = life_.alive();
    // Cleared before the close, so a second endSession or a repeated end message finds no session
    // and does nothing. If a newer session is already current, it is left in place.
    if (session_ == s) {
        session_.reset();
    }
    // If this is 4 and another session becomes current during the close, the serial is 5
    // afterwards and the old outcome is dropped. Comparing session_ with null would miss a newer
    // session that had already ended too.
    const std::uint64_t serial = sessionSerial_;
    co_await s->close();
    // A session that arrived meanwhile keeps the screen: no outcome or rating of this one.
    if (!alive || sessionSerial_ != serial) {
        co_return;
    }
    outcome_ = std::move(outcome);
    if (offerRating) {
        _offerRating(*s);
    }
    notify();
}

void DeviceService::answerApproval(const std::weak_ptr<PendingApproval>& approval, bool allowed) {
    // An approval that no longer exists locks to null, and the session decides whether the answer
    // belongs to its open prompt.
    if (session_) {
        session_->answer(approval.lock(), allowed);
    }
}

void DeviceService::_offerRating(const DeviceSession& s) {
    // A session that was never accepted has nothing to rate, and one that is rebooting is not
    // treated as finished.
    if (!s.accepted() || s.rebooting()) {
        return;
    }
    if (ratingPrompt_) {
        // The previous prompt is disposed before the assignment below destroys it, so only one
        // prompt exists at a time.
        ratingPrompt_->dispose();
    }
    ratingPrompt_ = std::make_unique<quality::RatingPrompt>(
        options_.clock, s.sessionId(),
        [this](quality::RatingPrompt& prompt, const protocol::SessionRating& rating) {
            _ratings().send(prompt, rating);
        });
    quality::RatingPrompt* prompt = ratingPrompt_.get();
    connect(prompt, &quality::RatingPrompt::changed, this, [this, prompt] {
        // Other state changes leave the prompt in place, and a prompt that has been replaced must
        // not release its successor.
        if (ratingPrompt_.get() != prompt || prompt->state() != quality::RatingState::closed) {
            return;
        }
        // Still inside the prompt's own signal: let it go once the loop is back.
        quality::RatingPrompt* closed = ratingPrompt_.release();
        closed->dispose();
        closed->deleteLater();
        // ratingPrompt_ is already empty here, so screens reading it on this signal see no prompt.
        notify();
    });
    raiseMainWindow(options_.platform.windows());
}

}  // namespace lumora::device
