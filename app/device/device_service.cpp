#include "app/device/device_service.h"

#include <QSysInfo>
#include <exception>
#include <stdexcept>

#include "app/device/codec_sdp.h"
#include "app/device/screen_profile.h"
#include "app/protocol/control_reader.h"
#include "app/quality/peer_helpers.h"
#include "core/detached.h"
#include "core/error_text.h"
#include "core/log.h"

namespace lumora::device {

using protocol::BrokerConnection;
using protocol::Control;
using quality::iceConfig;
using quality::statsOf;

namespace {

const char* const kConnecting = "Подключение…";
const char* const kWaitingApproval = "Ожидается разрешение на устройстве";
const char* const kShowing = "Экран показывается";
const char* const kInterrupted = "Связь прервалась…";
const char* const kFailed = "Не удалось соединиться";
const char* const kRestarting = "Перезагрузка по запросу специалиста…";

const char* const kDeclined = "Подключение отклонено";
const char* const kEnded = "Сеанс завершён";
const char* const kGuestTimeOver = "Время сеанса (10 минут) истекло";
const char* const kLinkLost = "Связь с сервером потеряна, сеанс завершён";

const char* const kRecordingTitle = "Lumora — идёт запись экрана";
const char* const kTitle = "Lumora";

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

bool endedOffersRating(const std::string& by) {
    return by != "reboot" && by != "declined" && by != "banned" && by != "shutdown";
}

std::string firstVideoTrackId(const std::shared_ptr<rtc::MediaStream>& stream) {
    if (!stream) {
        return {};
    }
    const auto video = stream->videoTracks();
    return video.empty() ? std::string() : video.front()->id();
}

// One statistics request whose answer may come too late: the waiter gives up on its
// own clock while the request finishes (or not) by itself.
struct StatsCall {
    OneShot done;
    std::optional<std::vector<rtc::StatsReport>> reports;
};

QCoro::Task<void> fetchStats(std::shared_ptr<StatsCall> call,
                             std::shared_ptr<rtc::PeerConnection> connection) {
    try {
        call->reports = co_await connection->getStats();
    } catch (...) {
        // A failed attempt counts like a time-out.
    }
    call->done.complete(true);
}

}  // namespace

std::string deviceNameFrom(const std::string& hostName) {
    const auto first = hostName.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) {
        return "windows";
    }
    const auto last = hostName.find_last_not_of(" \t\r\n\f\v");
    std::string name = hostName.substr(first, last - first + 1);
    // Cut by characters, not bytes, so a non-ASCII name stays valid UTF-8.
    const QString text = QString::fromStdString(name);
    if (text.size() > 100) {
        return text.left(100).toStdString();
    }
    return name;
}

QCoro::Task<std::string> localDeviceName() {
    co_return deviceNameFrom(QSysInfo::machineHostName().toStdString());
}

DeviceService::DeviceService(settings::InstallIdentity identity, std::string deviceName,
                             settings::AppSettings& settings, Options options)
    : identity_(std::move(identity)),
      deviceName_(std::move(deviceName)),
      settings_(settings),
      options_(std::move(options)),
      input_(options_.platform.input(), options_.platform.actions(), options_.platform.windows()),
      executor_(input_) {}

DeviceService::~DeviceService() {
    *alive_ = false;
    limitTimer_.cancel();
    screenSender_.reset();
    sampler_.reset();
    if (session_ && session_->approval) {
        session_->approval->answer(false);  // lets the waiting start finish and free itself
    }
    if (restartAck_) {
        restartAck_->complete(false);
    }
    if (channel_) {
        channel_->close();
    }
    if (peer_) {
        peer_->close();
    }
    if (stream_) {
        for (const auto& track : stream_->tracks()) {
            track->stop();
        }
    }
    link_.reset();
}

BrokerConnection& DeviceService::_broker() {
    if (!link_) {
        BrokerConnection::Options o;
        o.endpoint = options_.endpoint;
        o.label = "device";
        o.hello = [this]() -> BrokerConnection::Message {
            return std::make_shared<protocol::DeviceRegister>(
                protocol::kProtocolVersion, identity_.id, identity_.secret, deviceName_,
                protocol::DevicePlatform::windows, "app", protocol::kDeviceFeatures);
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

bool DeviceService::_send(const protocol::ProtocolMessage& message) {
    return link_ && link_->send(message);
}

void DeviceService::start() {
    _broker().start();
}

// ---- broker messages

QCoro::Task<void> DeviceService::_onMessage(BrokerConnection::Message message) {
    if (!message) {
        co_return;
    }
    const std::shared_ptr<bool> alive = alive_;
    std::exception_ptr failure;
    try {
        co_await _handle(message);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return;
    }
    if (failure) {
        core::logLine("[device] " + std::string(message->type()) +
                      " failed: " + core::errorText(failure));
    }
    notify();
}

QCoro::Task<void> DeviceService::_handle(BrokerConnection::Message message) {
    using namespace protocol;
    const auto current = [this](const std::string& sessionId) -> Session {
        return session_ && session_->sessionId() == sessionId ? session_ : nullptr;
    };
    if (message->as<DeviceRegistered>() != nullptr) {
        registered_ = true;
        errorText_.reset();
        _ratings().flush();
    } else if (const auto* m = message->as<DeviceCode>()) {
        blocked_ = false;
        code_ = m->code;
        codeDeadline_ = core::Deadline(m->expiresAt, kCodeCap, options_.clock);
    } else if (message->as<DeviceBlocked>() != nullptr) {
        blocked_ = true;
        code_.reset();
    } else if (const auto* m = message->as<ErrorMessage>()) {
        _onError(*m);
    } else if (const auto* m = message->as<SessionRatingSaved>()) {
        _ratings().saved(m->sessionId);
    } else if (message->as<SessionIncoming>() != nullptr) {
        core::startDetached(_startSession(std::static_pointer_cast<const SessionIncoming>(message)),
                            "[device] session start");
    } else if (const auto* m = message->as<SignalMessage>()) {
        if (current(m->sessionId)) {
            co_await _onSignal(m->payload);
        }
    } else if (const auto* m = message->as<SessionLimit>()) {
        if (auto s = current(m->sessionId)) {
            _applyLimit(s, m->expiresAt, m->iceServers);
        }
    } else if (const auto* m = message->as<SessionRebooting>()) {
        if (current(m->sessionId) && restartAck_) {
            restartAck_->complete(true);
        }
    } else if (const auto* m = message->as<SessionEnded>()) {
        if (auto s = current(m->sessionId)) {
            co_await _onEnded(s, m->by);
        }
    }
}

void DeviceService::_onError(const protocol::ErrorMessage& error) {
    core::logLine("[device] broker error " + error.code + ": " + error.message);
    if (_ratings().refused(error.code)) {
        return;
    }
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
    if (Session s = session_) {
        core::startDetached(_teardown(), "[device] teardown");
        outcome_ = kLinkLost;
        _offerRating(s);
    }
    notify();
}

// ---- session start

QCoro::Task<void> DeviceService::_startSession(
    std::shared_ptr<const protocol::SessionIncoming> message) {
    const std::shared_ptr<bool> alive = alive_;
    // Begun now, awaited once the new session is current, so the old one's resources
    // are out of the way before the new one obtains any.
    QCoro::Task<void> teardown = _teardown();
    if (!*alive) {
        co_return;
    }
    outcome_.reset();
    rebooting_ = false;
    auto s = std::make_shared<IncomingSession>(message);
    if (message->expiresAt) {
        s->deadline = core::Deadline(*message->expiresAt, s->guest() ? kGuestCap : kSignedInCap,
                                     options_.clock);
    }
    session_ = s;
    ++sessionSerial_;
    co_await std::move(teardown);
    if (!*alive || session_ != s) {
        co_return;
    }
    if (ratingPrompt_) {
        ratingPrompt_->dismiss();
    }
    if (s->guest() && s->deadline) {
        _armLimit(s);
    }
    notify();
    const bool approved = co_await _approve(s);
    if (!*alive || !approved || session_ != s) {
        co_return;
    }
    s->accepted = true;
    co_await _runSession(s);
}

QCoro::Task<void> DeviceService::_runSession(Session s) {
    const std::shared_ptr<bool> alive = alive_;
    const auto stale = [&] { return !*alive || session_ != s; };
    const protocol::SessionIncoming& message = *s->message;
    std::shared_ptr<rtc::MediaStream> stream;
    std::shared_ptr<rtc::PeerConnection> peer;
    bool handedOver = false;
    std::exception_ptr failure;
    try {
        const bool probeAllowed = message.tarvoSession && !message.resumes &&
                                  message.tarvoByCode.value_or(!message.approvalRequired);
        settings::VideoCodec codec = settings_.videoCodec();
        if (options_.chooseCodec) {
            std::function<bool()> current = [alive, this, s] { return *alive && session_ == s; };
            codec = co_await options_.chooseCodec(settings_, probeAllowed, std::move(current),
                                                  options_.clock.now());
        }
        if (stale()) {
            co_return;
        }
        stream = co_await _captureScreen();
        if (stale()) {
            co_await _release(nullptr, stream);
            co_return;
        }
        const std::vector<protocol::IceServer> servers =
            s->iceServers ? *s->iceServers : message.iceServers;
        if (stream->videoTracks().empty()) {
            throw std::runtime_error("Нет видео для показа экрана");
        }
        rtc::RtcConfiguration configuration;
        configuration.iceServers = iceConfig(servers);
        configuration.sdpSemantics = "unified-plan";
        peer = co_await options_.engine.createPeerConnection(std::move(configuration));
        if (stale()) {
            co_await _release(peer, stream);
            co_return;
        }
        peer_ = peer;
        stream_ = stream;
        handedOver = true;
        if (s->iceServers && *s->iceServers != servers) {
            _updateIceServers(*peer, *s->iceServers);
        }

        const std::weak_ptr<rtc::PeerConnection> weakPeer = peer;
        sampler_ = std::make_unique<quality::StatsSampler>(
            options_.clock, s->sessionId(), quality::VideoDirection::send,
            [weakPeer] { return statsOf(weakPeer); },
            [this](const protocol::ProtocolMessage& m) { return _send(m); });
        sampler_->start();

        peer->onIceCandidate([this, alive, s](const rtc::IceCandidate& candidate) {
            if (*alive) {
                _onLocalCandidate(s, candidate);
            }
        });
        peer->onConnectionStateChange([this, alive, s](rtc::PeerConnectionState state) {
            if (*alive) {
                _onConnectionState(s, state);
            }
        });

        for (const auto& track : stream->videoTracks()) {
            auto sender = peer->addTrack(track, stream);
            if (stale()) {
                co_return;
            }
            if (!co_await setScreenProfile(sender, ScreenProfile::normal)) {
                core::logLine("[device] video limits deferred until answer");
            }
        }
        if (stale()) {
            co_return;
        }
        rtc::DataChannelInit init;
        init.ordered = true;
        auto channel = peer->createDataChannel("control", init);
        if (stale()) {
            channel->close();
            co_return;
        }
        channel_ = channel;
        channel->onStateChange([this, alive, s](rtc::DataChannelState state) {
            if (*alive) {
                _onChannelState(s, state);
            }
        });
        channel->onMessage([this, alive, s](const std::string& text) {
            if (*alive) {
                _onChannelText(s, text);
            }
        });

        const rtc::SessionDescription offer = co_await peer->createOffer();
        if (stale()) {
            co_return;
        }
        co_await peer->setLocalDescription(offer);
        if (stale()) {
            co_return;
        }
        // The console reads the preference; the local description keeps the engine's order.
        const std::string sdp = options_.preferVideo ? options_.preferVideo(offer.sdp, codec)
                                                     : device::preferVideo(offer.sdp, codec);
        _send(protocol::SignalMessage(s->sessionId(), protocol::SdpPayload{"offer", sdp}));
        offerSent_ = true;
        const auto pending = std::exchange(pendingCandidates_, {});
        for (const auto& candidate : pending) {
            _sendIce(s->sessionId(), candidate);
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return;
    }
    const std::string error = core::errorText(failure);
    core::logLine("[device] session start failed: " + error);
    if (session_ != s) {
        if (!handedOver) {
            co_await _release(peer, stream);
        }
        co_return;
    }
    _send(protocol::SessionEnd(s->sessionId(), std::nullopt));
    if (!handedOver) {
        co_await _release(peer, stream);
        // A session that arrived meanwhile is not this start's to tear down.
        if (!*alive || session_ != s) {
            co_return;
        }
    }
    const std::uint64_t serial = sessionSerial_;
    co_await _teardown();
    // A session that arrived meanwhile keeps the screen: no outcome or rating of this one.
    if (!*alive || sessionSerial_ != serial) {
        co_return;
    }
    outcome_ =
        std::string(stream ? "Не удалось начать сеанс: " : "Не удалось начать показ экрана: ") +
        error;
    notify();
}

QCoro::Task<bool> DeviceService::_approve(Session s) {
    const std::shared_ptr<bool> alive = alive_;
    const core::WallTime now = options_.clock.now();
    const protocol::SessionIncoming& message = *s->message;
    std::optional<TarvoConsent> consent = TarvoConsent::verify(
        message, identity_, options_.endpoint.toString().toStdString(), settings_, now);
    if (consent && consent->trusted(settings_, now)) {
        _bringToFront();
        co_return true;
    }
    auto approval = std::make_shared<PendingApproval>(
        approvalWho(message.accountId, message.signedIn), message.tarvoSession, consent.has_value(),
        core::Deadline(now + PendingApproval::kTimeLimit, PendingApproval::kTimeLimit, now));
    s->approval = approval;
    _setStatus(s, kWaitingApproval);
    _bringToFront();
    const bool allowed = (co_await approval->wait(options_.clock)).value_or(false);
    if (!*alive || session_ != s) {
        co_return false;
    }
    s->approval.reset();
    if (allowed) {
        s->consent = consent;
        _setStatus(s, kConnecting);
        co_return true;
    }
    _send(protocol::SessionEnd(s->sessionId(), "declined"));
    const std::uint64_t serial = sessionSerial_;
    co_await _teardown();
    if (!*alive || sessionSerial_ != serial) {
        co_return false;
    }
    outcome_ = kDeclined;
    notify();
    co_return false;
}

void DeviceService::answerApproval(const std::weak_ptr<PendingApproval>& approval, bool allowed) {
    // Held here: the answer resumes the approval step, which lets go of the prompt.
    const std::shared_ptr<PendingApproval> keep = approval.lock();
    if (!keep || !session_ || session_->approval != keep || keep->answered()) {
        return;
    }
    keep->answer(allowed);
}

QCoro::Task<std::shared_ptr<rtc::MediaStream>> DeviceService::_captureScreen() {
    rtc::DesktopCapturer& capturer = options_.platform.capturer();
    const std::vector<rtc::DesktopSource> sources = co_await capturer.getSources();
    if (sources.empty()) {
        throw std::runtime_error("Экран для показа не найден");
    }
    rtc::MediaConstraints constraints = {
        {"video",
         {{"deviceId", {{"exact", sources.front().id}}}, {"mandatory", {{"frameRate", 15.0}}}}},
        {"audio", false}};
    co_return co_await capturer.getDisplayMedia(std::move(constraints));
}

// ---- running session

void DeviceService::_onLocalCandidate(const Session& s, const rtc::IceCandidate& candidate) {
    if (candidate.candidate.empty() || session_ != s) {
        return;
    }
    if (!offerSent_) {
        pendingCandidates_.push_back(candidate);
        return;
    }
    _sendIce(s->sessionId(), candidate);
}

void DeviceService::_sendIce(const std::string& sessionId, const rtc::IceCandidate& candidate) {
    _send(protocol::SignalMessage(
        sessionId,
        protocol::IcePayload{candidate.candidate, candidate.sdpMid, candidate.sdpMLineIndex}));
}

void DeviceService::_onConnectionState(const Session& s, rtc::PeerConnectionState state) {
    if (session_ != s) {
        return;
    }
    using State = rtc::PeerConnectionState;
    switch (state) {
        case State::Connected:
            core::startDetached(_screenFilter("attach", firstVideoTrackId(stream_)),
                                "[device] screen filter");
            if (!s->connectedAt) {
                s->connectedAt = options_.clock.now();
            }
            core::startDetached(_confirmConsent(s, peer_), "[device] consent");
            if (session_ != s) {
                return;
            }
            _setStatus(s, kShowing);
            break;
        case State::Disconnected:
            s->consent.reset();
            _setStatus(s, kInterrupted);
            break;
        case State::Failed:
            s->consent.reset();
            _setStatus(s, kFailed);
            break;
        case State::Closed:
            s->consent.reset();
            _setStatus(s, kConnecting);
            break;
        case State::New:
        case State::Connecting:
            _setStatus(s, kConnecting);
            break;
    }
}

void DeviceService::_onChannelState(const Session& s, rtc::DataChannelState state) {
    if (state != rtc::DataChannelState::Open || session_ != s) {
        return;
    }
    _sendInfo();
    if (s->consent) {
        _sendControl(Control::confirmPlayback());
    }
}

void DeviceService::_onChannelText(const Session& s, const std::string& text) {
    s->controlQueue.push_back(text);
    if (!s->controlRunning) {
        core::startDetached(_drainControl(s), "[device] control");
    }
}

QCoro::Task<void> DeviceService::_drainControl(Session s) {
    const std::shared_ptr<bool> alive = alive_;
    s->controlRunning = true;
    // Each session has its own chain, so a new session's input never waits behind an
    // old session's slow command.
    while (*alive && session_ == s && !s->controlQueue.empty()) {
        std::string text = std::move(s->controlQueue.front());
        s->controlQueue.pop_front();
        std::exception_ptr failure;
        try {
            co_await _onControl(s, std::move(text));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            core::logLine("[device] control error " + core::errorText(failure));
        }
    }
    s->controlQueue.clear();
    s->controlRunning = false;
}

QCoro::Task<void> DeviceService::_onControl(Session s, std::string text) {
    if (session_ != s) {
        co_return;
    }
    const auto message = protocol::parseControlFrame(text);
    if (!message) {
        co_return;
    }
    const std::string kind = protocol::controlKind(*message);
    if (kind == "screenPlaying" && s->consent && !s->playbackConfirmed && peer_) {
        s->playbackConfirmed = true;
        // Not awaited: its statistics rounds must not hold up the specialist's input.
        core::startDetached(_confirmConsent(s, peer_), "[device] consent");
        co_return;
    }
    if (s->message->tarvoSession && !protocol::portalSessionHonours(kind)) {
        co_return;
    }
    if (kind == "recording") {
        _setRecording(s, protocol::recordingOn(*message));
        co_return;
    }
    if (kind == "install" && !s->message->signedIn) {
        _sendControl(Control::result(
            "install", false, "Установка приложений доступна только после входа через Tarvo"));
        co_return;
    }
    if (kind == "reboot") {
        co_await _reboot(s);
        co_return;
    }
    const std::shared_ptr<bool> alive = alive_;
    auto reply = co_await executor_.handle(*message);
    if (reply && *alive && session_ == s) {
        _sendControl(*reply);
    }
}

bool DeviceService::_sendControl(const protocol::ControlMessage& message) {
    if (!channel_ || channel_->state() != rtc::DataChannelState::Open) {
        return false;
    }
    return channel_->send(Control::frame(message));
}

void DeviceService::_sendInfo() {
    platform::ScreenSize size;
    try {
        size = options_.platform.metrics().primarySize();
    } catch (const std::exception& e) {
        core::logLine(std::string("[device] info: ") + e.what());
        size = {};
    }
    _sendControl(Control::info("windows", size.width, size.height));
}

void DeviceService::_setRecording(const Session& s, bool on) {
    if (s->recording == on) {
        return;
    }
    s->recording = on;
    notify();
    try {
        input_.setWindowTitle(on ? kRecordingTitle : kTitle);
    } catch (const std::exception& e) {
        core::logLine(std::string("[device] recording notice: ") + e.what());
    }
}

QCoro::Task<void> DeviceService::_reboot(Session s) {
    const std::shared_ptr<bool> alive = alive_;
    rebooting_ = true;
    auto ack = std::make_shared<OneShot>();
    restartAck_ = ack;
    _send(protocol::SessionReboot(s->sessionId()));
    const std::optional<bool> acknowledged = co_await ack->wait(options_.clock, kRebootAckWait);
    if (!*alive) {
        co_return;
    }
    const bool resumable = acknowledged.value_or(false);
    if (!acknowledged) {
        core::logLine("[device] no session.rebooting from the broker; restarting without resume");
    }
    if (restartAck_ == ack) {
        restartAck_.reset();
    }
    if (session_ != s) {
        rebooting_ = false;
        co_return;
    }
    _sendControl(Control::result(
        "reboot", true,
        resumable ? "Устройство перезагружается. Подтвердите подключение на устройстве, когда "
                    "оно снова будет в сети"
                  : "Устройство перезагружается. После перезагрузки подключитесь по новому коду"));
    _setStatus(s, kRestarting);
    co_await options_.clock.sleep(kRebootDelay);
    if (!*alive) {
        co_return;
    }
    if (session_ != s) {
        // Ended or replaced during the pause: the restart was this session's to make.
        rebooting_ = false;
        co_return;
    }
    const auto failure = co_await executor_.reboot();
    if (!*alive || !failure) {
        co_return;
    }
    rebooting_ = false;
    if (session_ == s) {
        _send(protocol::SessionRebootCancel(s->sessionId()));
        _sendControl(*failure);
        _setStatus(s, kShowing);
    }
}

QCoro::Task<void> DeviceService::_confirmConsent(Session s,
                                                 std::shared_ptr<rtc::PeerConnection> connection) {
    if (!s->consent || !s->connectedAt || !s->playbackConfirmed || !connection) {
        co_return;
    }
    const std::shared_ptr<bool> alive = alive_;
    const TarvoConsent consent = *s->consent;
    const auto changed = [&] {
        return !*alive || session_ != s || s->consent != consent || peer_ != connection;
    };
    for (int attempt = 0; attempt < kConfirmAttempts; ++attempt) {
        if (changed()) {
            co_return;
        }
        auto call = std::make_shared<StatsCall>();
        core::startDetached(fetchStats(call, connection), "[device] consent statistics");
        const std::optional<bool> answered = co_await call->done.wait(options_.clock, kStatsWait);
        if (changed()) {
            co_return;
        }
        if (answered && call->reports) {
            const auto reading = quality::statsFromReports(s->sessionId(), *call->reports,
                                                           quality::VideoDirection::send,
                                                           options_.clock.now(), std::nullopt);
            if (reading.counters.bytes.value_or(0) > 0 && reading.counters.frames.value_or(0) > 0) {
                s->consent.reset();
                consent.remember(settings_, *s->connectedAt);
                co_return;
            }
        }
        if (attempt + 1 < kConfirmAttempts) {
            co_await options_.clock.sleep(kConfirmPause);
        }
    }
}

QCoro::Task<void> DeviceService::_onSignal(protocol::SignalPayload payload) {
    const std::shared_ptr<rtc::PeerConnection> peer = peer_;
    if (!peer) {
        co_return;  // remote candidates are not queued
    }
    if (const auto* sdp = payload.sdp()) {
        if (sdp->kind != "answer") {
            co_return;
        }
        const std::shared_ptr<bool> alive = alive_;
        rtc::SessionDescription answer{"answer", sdp->sdp};
        co_await peer->setRemoteDescription(std::move(answer));
        if (!*alive || peer_ != peer) {
            co_return;
        }
        if (screenSender_) {
            screenSender_->stop();
        }
        screenSender_ = std::make_unique<ScreenSender>(options_.clock, peer);
        screenSender_->start();
    } else if (const auto* ice = payload.ice()) {
        rtc::IceCandidate candidate{ice->candidate, ice->sdpMid, ice->sdpMLineIndex};
        co_await peer->addIceCandidate(std::move(candidate));
    }
}

void DeviceService::_applyLimit(const Session& s, std::optional<core::WallTime> expiresAt,
                                const std::optional<std::vector<protocol::IceServer>>& iceServers) {
    limitTimer_.cancel();
    if (!expiresAt) {
        s->deadline.reset();
    } else {
        s->deadline = core::Deadline(*expiresAt, kGuestCap, options_.clock);
        _armLimit(s);
    }
    if (iceServers) {
        s->iceServers = *iceServers;
        if (peer_) {
            _updateIceServers(*peer_, *iceServers);
        }
    }
}

void DeviceService::_armLimit(const Session& s) {
    const auto delay =
        std::chrono::duration_cast<core::Duration>(s->deadline->total()) + kLimitGrace;
    limitTimer_ = options_.clock.singleShot(
        delay, [this, s] { core::startDetached(_expireGuest(s), "[device] time limit"); });
}

void DeviceService::_updateIceServers(rtc::PeerConnection& connection,
                                      const std::vector<protocol::IceServer>& servers) {
    rtc::RtcConfiguration configuration;
    configuration.iceServers = iceConfig(servers);
    std::string failure;
    try {
        if (!connection.setConfiguration(std::move(configuration))) {
            failure = "RtcError";
        }
    } catch (const rtc::RtcError&) {
        failure = "RtcError";
    } catch (const std::exception&) {
        failure = "std::exception";
    }
    if (!failure.empty()) {
        // The error's type only: its text might carry the TURN credentials.
        core::logLine("[device] new TURN credentials not applied: " + failure);
    }
}

QCoro::Task<void> DeviceService::_expireGuest(Session s) {
    if (session_ != s) {
        co_return;
    }
    const std::shared_ptr<bool> alive = alive_;
    _send(protocol::SessionEnd(s->sessionId(), std::nullopt));
    const std::uint64_t serial = sessionSerial_;
    co_await _teardown();
    // A session that arrived meanwhile keeps the screen: no outcome or rating of this one.
    if (!*alive || sessionSerial_ != serial) {
        co_return;
    }
    outcome_ = kGuestTimeOver;
    _offerRating(s);
    notify();
}

QCoro::Task<void> DeviceService::_onEnded(Session s, std::string by) {
    const std::shared_ptr<bool> alive = alive_;
    const std::uint64_t serial = sessionSerial_;
    co_await _teardown();
    // A session that arrived meanwhile keeps the screen: no outcome or rating of this one.
    if (!*alive || sessionSerial_ != serial) {
        co_return;
    }
    outcome_ = endedOutcome(by, s->message->tarvoSession);
    if (endedOffersRating(by)) {
        _offerRating(s);
    }
}

QCoro::Task<void> DeviceService::endSession() {
    const Session s = session_;
    if (!s) {
        co_return;
    }
    const std::shared_ptr<bool> alive = alive_;
    const bool declined = s->approval && !s->approval->answered();
    _send(protocol::SessionEnd(s->sessionId(),
                               declined ? std::optional<std::string>("declined") : std::nullopt));
    const std::uint64_t serial = sessionSerial_;
    co_await _teardown();
    // A session that arrived meanwhile keeps the screen: no outcome or rating of this one.
    if (!*alive || sessionSerial_ != serial) {
        co_return;
    }
    outcome_ = declined ? kDeclined : kEnded;
    if (!declined) {
        _offerRating(s);
    }
    notify();
}

// ---- ending

QCoro::Task<void> DeviceService::_teardown() {
    const std::shared_ptr<bool> alive = alive_;
    if (screenSender_) {
        screenSender_->stop();
        screenSender_.reset();
    }
    if (sampler_) {
        sampler_->stop();
        sampler_.reset();
    }
    std::shared_ptr<rtc::PeerConnection> peer = std::move(peer_);
    std::shared_ptr<rtc::MediaStream> stream = std::move(stream_);
    if (auto channel = std::exchange(channel_, nullptr)) {
        channel->close();
    }
    offerSent_ = false;
    pendingCandidates_.clear();
    limitTimer_.cancel();
    const Session s = std::exchange(session_, nullptr);
    if (restartAck_) {
        // The restart handshake was this session's; its wait ends with it.
        std::exchange(restartAck_, nullptr)->complete(false);
    }
    const bool recording = s && s->recording;
    std::shared_ptr<PendingApproval> approval = s ? std::exchange(s->approval, nullptr) : nullptr;
    executor_.releasePointer();
    if (approval && !approval->answered()) {
        approval->answer(false);
        if (!*alive) {
            co_return;
        }
    }
    co_await _release(std::move(peer), std::move(stream));
    if (!*alive) {
        co_return;
    }
    if (recording) {
        try {
            input_.setWindowTitle(kTitle);
        } catch (const std::exception& e) {
            core::logLine(std::string("[device] recording notice: ") + e.what());
        }
    }
}

QCoro::Task<void> DeviceService::_release(std::shared_ptr<rtc::PeerConnection> connection,
                                          std::shared_ptr<rtc::MediaStream> stream) {
    try {
        co_await _screenFilter("detach", firstVideoTrackId(stream));
        if (connection) {
            connection->close();
        }
        if (stream) {
            for (const auto& track : stream->tracks()) {
                track->stop();
            }
        }
    } catch (const std::exception& e) {
        core::logLine(std::string("[device] release: ") + e.what());
    }
}

QCoro::Task<void> DeviceService::_screenFilter(std::string method, std::string trackId) {
    if (trackId.empty()) {
        co_return;
    }
    if (!options_.messenger) {
        core::logLine("[device] screen filter unavailable");
        co_return;
    }
    try {
        const platform::MethodResult result = co_await options_.messenger->invokeMethod(
            "lumora/screen_filter", std::move(method), platform::MethodValue(std::move(trackId)));
        const bool* ok = result.value().asBool();
        if (result.isError()) {
            core::logLine("[device] screen filter skipped");
        } else if (!result.isSuccess() || !ok || !*ok) {
            core::logLine("[device] screen filter unavailable");
        }
    } catch (...) {
        core::logLine("[device] screen filter skipped");
    }
}

void DeviceService::_offerRating(const Session& s) {
    if (!s || !s->accepted || rebooting_) {
        return;
    }
    if (ratingPrompt_) {
        ratingPrompt_->dispose();
    }
    ratingPrompt_ = std::make_unique<quality::RatingPrompt>(
        options_.clock, s->sessionId(),
        [this](quality::RatingPrompt& prompt, const protocol::SessionRating& rating) {
            _ratings().send(prompt, rating);
        });
    quality::RatingPrompt* prompt = ratingPrompt_.get();
    connect(prompt, &quality::RatingPrompt::changed, this, [this, prompt] {
        if (ratingPrompt_.get() != prompt || prompt->state() != quality::RatingState::closed) {
            return;
        }
        // Still inside the prompt's own signal: let it go once the loop is back.
        quality::RatingPrompt* closed = ratingPrompt_.release();
        closed->dispose();
        closed->deleteLater();
        notify();
    });
    _bringToFront();
}

void DeviceService::_setStatus(const Session& s, std::string text) {
    s->status = std::move(text);
    notify();
}

void DeviceService::_bringToFront() {
    try {
        if (!input_.bringAppToFront()) {
            core::logLine("[device] approval prompt not raised: no foreground");
        }
    } catch (const std::exception& e) {
        core::logLine(std::string("[device] approval prompt not raised: ") + e.what());
    }
}

}  // namespace lumora::device
