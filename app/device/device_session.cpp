/*
 * Runs one incoming screen-sharing session as a chain of coroutines: approval, codec choice,
 * screen capture, peer connection, control channel and offer, then the broker's signals and the
 * console's commands until teardown. The broker carries the offer, answer and candidates, while
 * commands arrive over the data channel and are handled one at a time. Any co_await may return
 * after the session has ended, so steps keep a shared pointer to the session and test an Alive
 * token taken from life_ before touching members again. Teardown ends that lifetime first, then
 * stops timers and helpers and releases the connection and the capture.
 */
#include "app/device/device_session.h"

#include <exception>
#include <stdexcept>

#include "app/device/codec_sdp.h"
#include "app/device/screen_profile.h"
#include "app/device/window_notice.h"
#include "app/peer/ice_config.h"
#include "app/quality/stats_of.h"
#include "app/texts/login_start_texts.h"
#include "app/texts/screen_texts.h"
#include "core/detached.h"
#include "core/error_text.h"
#include "core/log.h"

namespace lumora::device {

using peer::iceConfig;
using protocol::Control;
using quality::statsOf;

namespace {

const char* const kConnecting = "Подключение…";
const char* const kWaitingApproval = "Ожидается разрешение на устройстве";
const char* const kShowing = "Экран показывается";
const char* const kInterrupted = "Связь прервалась…";
const char* const kFailed = "Не удалось соединиться";
const char* const kRestarting = "Перезагрузка по запросу специалиста…";

// Gives an empty string for a missing stream and for one without video; _screenFilter reads an
// empty id as nothing to do.
std::string firstVideoTrackId(const std::shared_ptr<rtc::MediaStream>& stream) {
    if (!stream) {
        return {};
    }
    const auto video = stream->videoTracks();
    return video.empty() ? std::string() : video.front()->id();
}

using StatsAnswer = core::Completion<std::optional<std::vector<rtc::StatsReport>>>;

// One statistics request whose answer may come too late: the waiter gives up on its own
// clock while the request finishes (or not) by itself.
QCoro::Task<void> fetchStats(StatsAnswer answer, std::shared_ptr<rtc::PeerConnection> connection) {
    // Stays empty when getStats() throws, so the waiter gets an answer at once that holds no
    // reports instead of waiting out its clock.
    std::optional<std::vector<rtc::StatsReport>> reports;
    try {
        reports = co_await connection->getStats();
    } catch (...) {
        // A failed attempt counts like a time-out.
    }
    answer.complete(std::move(reports));
}

}  // namespace

DeviceSession::DeviceSession(std::shared_ptr<const protocol::SessionIncoming> message, Parts parts)
    : parts_(std::move(parts)), state_(std::move(message)) {
    // Read through state_, because the message parameter has already been moved from.
    const protocol::SessionIncoming& m = *state_.message;
    if (m.expiresAt) {
        // A message without expiresAt leaves the deadline unset, and begin() then arms no timer.
        state_.deadline =
            core::Deadline(*m.expiresAt, state_.guest() ? kGuestCap : kSignedInCap, parts_.clock);
    }
    filters_ = sessionFilters(m);
}

// A destructor cannot await, so a session that was never closed takes the immediate path. After
// close() the lifetime has ended and nothing is done twice.
DeviceSession::~DeviceSession() {
    if (!life_.ended()) {
        closeNow();
    }
}

bool DeviceSession::awaitingApproval() const {
    return state_.approval && !state_.approval->answered();
}

void DeviceSession::_setStatus(std::string text) {
    state_.status = std::move(text);
    parts_.notify();
}

// ---- start

void DeviceSession::begin() {
    // A signed-in session may carry a deadline too, but no timer is started for it here.
    if (state_.guest() && state_.deadline) {
        _armLimit();
    }
}

void DeviceSession::_armLimit() {
    // The timer fires a little after the stated limit: a total of 600'000 with the grace of 5'000
    // gives 605'000.
    const auto delay =
        std::chrono::duration_cast<core::Duration>(state_.deadline->total()) + kLimitGrace;
    // The callback holds a bare this, so the alive token has to be tested before parts_ is
    // reached.
    limitTimer_ = parts_.clock.singleShot(delay, [this, alive = life_.alive()] {
        if (alive) {
            parts_.timeUp(*this);
        }
    });
}

QCoro::Task<DeviceSession::Approval> DeviceSession::approve(
    const settings::InstallIdentity& identity, const std::string& endpoint) {
    // Holds the session through the wait, so the members read afterwards still exist even if its
    // other owners let go.
    const auto self = shared_from_this();
    const core::Alive alive = life_.alive();
    const core::WallTime now = parts_.clock.now();
    const protocol::SessionIncoming& message = *state_.message;
    std::optional<TarvoConsent> consent =
        TarvoConsent::verify(message, identity, endpoint, parts_.settings, now);
    // This path leaves state_.consent empty, so a consent that is already trusted is not confirmed
    // or remembered again after the connection is up.
    if (consent && consent->trusted(parts_.settings, now)) {
        raiseMainWindow(parts_.platform.windows());
        state_.accepted = true;
        co_return Approval::allowed;
    }
    auto approval = std::make_shared<PendingApproval>(
        approvalWho(message.accountId, message.signedIn), message.tarvoSession, consent.has_value(),
        core::Deadline(now + PendingApproval::kTimeLimit, PendingApproval::kTimeLimit, now));
    // Stored before the status changes, so whoever reacts to the notification already finds the
    // open prompt.
    state_.approval = approval;
    _setStatus(kWaitingApproval);
    raiseMainWindow(parts_.platform.windows());
    _send(protocol::SessionWaiting(
        sessionId(),
        std::chrono::duration_cast<std::chrono::seconds>(PendingApproval::kTimeLimit).count()));
    const std::optional<bool> answer = co_await approval->wait(parts_.clock);
    // Must come before the answer is read: _stopAll answers an open prompt with false, which would
    // otherwise pass for a refusal by the local user.
    if (!alive) {
        co_return Approval::gone;
    }
    state_.approval.reset();
    // An empty answer means that the time ran out, as opposed to an explicit no.
    if (!answer) {
        co_return Approval::unanswered;
    }
    if (!*answer) {
        co_return Approval::declined;
    }
    state_.accepted = true;
    // Kept until _confirmConsent sees video really going out; local approval alone does not make
    // the consent remembered.
    state_.consent = consent;
    _setStatus(kConnecting);
    co_return Approval::allowed;
}

// Compares the prompt by identity, so a late click on an earlier prompt, or a second click on the
// same one, changes nothing.
void DeviceSession::answer(const std::shared_ptr<PendingApproval>& approval, bool allowed) {
    if (!approval || state_.approval != approval || approval->answered()) {
        return;
    }
    // Held here: the answer resumes the approval step, which lets go of the prompt.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is the hold.
    const std::shared_ptr<PendingApproval> keep = approval;
    keep->answer(allowed);
}

// Runs the stages strictly in order, since each uses members set by the one before. A stage that
// returns false means the session has ended, which is not a failure; real failures arrive as
// exceptions and are turned into a StartFailure below.
QCoro::Task<std::optional<DeviceSession::StartFailure>> DeviceSession::run() {
    const auto self = shared_from_this();
    const core::Alive alive = life_.alive();
    std::exception_ptr failure;
    try {
        // One stage per statement: GCC 12 miscompiles co_awaits joined by || or ?:.
        const settings::VideoCodec codec = co_await _chooseCodec();
        if (!alive) {
            co_return std::nullopt;
        }
        const bool captured = co_await _captureScreen();
        if (!captured) {
            co_return std::nullopt;
        }
        const bool connected = co_await _connect();
        if (!connected) {
            co_return std::nullopt;
        }
        const bool added = co_await _addScreen();
        if (!added) {
            co_return std::nullopt;
        }
        _openControl();
        co_await _sendOffer(codec);
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    // Without the device service nobody is left to take the outcome. A session that merely ended
    // is still logged below, but reports no failure either.
    if (!parts_.owner) {
        co_return std::nullopt;
    }
    const std::string error = core::errorText(failure);
    core::logLine("[device] session start failed: " + error);
    if (!alive) {
        co_return std::nullopt;  // whoever ended it released what it held
    }
    bool screenUnavailable = false;
    try {
        // Rethrown just to sort the failure by type: a screen that cannot be captured gets its own
        // text and a reason for the console, everything else the general text without a reason.
        std::rethrow_exception(failure);
    } catch (const rtc::ScreenUnavailable&) {
        screenUnavailable = true;
    } catch (...) {
    }
    // Said plainly on both sides, rather than a black picture.
    if (screenUnavailable) {
        co_return StartFailure{texts::kScreenUnavailable, "screen_unavailable"};
    }
    co_return StartFailure{
        std::string(stream_ ? "Не удалось начать сеанс: " : "Не удалось начать показ экрана: ") +
            error,
        std::nullopt};
}

QCoro::Task<settings::VideoCodec> DeviceSession::_chooseCodec() {
    const protocol::SessionIncoming& m = *state_.message;
    // A probe needs a portal session that is not being resumed. When tarvoByCode is absent,
    // approvalRequired decides: false allows the probe, true forbids it. When it is present it
    // wins, so true allows the probe even if approval is required.
    const bool probeAllowed =
        m.tarvoSession && !m.resumes && m.tarvoByCode.value_or(!m.approvalRequired);
    if (!parts_.chooseCodec) {
        co_return parts_.settings.videoCodec();
    }
    // Captures the token and not the session, so the chooser may call it after the session is
    // gone.
    std::function<bool()> current = [alive = life_.alive()] { return static_cast<bool>(alive); };
    co_return co_await parts_.chooseCodec(parts_.settings, probeAllowed, std::move(current),
                                          parts_.clock.now());
}

QCoro::Task<bool> DeviceSession::_captureScreen() {
    const core::Alive alive = life_.alive();
    rtc::DesktopCapturer& capturer = parts_.platform.capturer();
    const std::vector<rtc::DesktopSource> sources = co_await capturer.getSources();
    if (!alive) {
        co_return false;
    }
    if (sources.empty()) {
        throw std::runtime_error("Экран для показа не найден");
    }
    // Shares the first source listed, at 15 frames per second and without sound.
    rtc::MediaConstraints constraints = {
        {"video",
         {{"deviceId", {{"exact", sources.front().id}}}, {"mandatory", {{"frameRate", 15.0}}}}},
        {"audio", false}};
    std::shared_ptr<rtc::MediaStream> stream =
        co_await capturer.getDisplayMedia(std::move(constraints));
    if (!alive) {
        // The stream never reached stream_, so teardown could not have found it. It has to be
        // released here or the capture would go on.
        co_await _release(nullptr, std::move(stream));
        co_return false;
    }
    // Stored before the track check, so that close() can release it if the check throws.
    stream_ = std::move(stream);
    if (stream_->videoTracks().empty()) {
        throw std::runtime_error("Нет видео для показа экрана");
    }
    stream_->videoTracks().front()->onEnded([this, alive] {
        if (alive && parts_.screenEnded) {
            parts_.screenEnded(*this);
        }
    });
    co_return true;
}

QCoro::Task<bool> DeviceSession::_connect() {
    const core::Alive alive = life_.alive();
    // Servers from a limit update take precedence over those in the session message. The copy is
    // also what the check after the await compares with, to notice an update that came in between.
    const std::vector<protocol::IceServer> servers =
        state_.iceServers ? *state_.iceServers : state_.message->iceServers;
    rtc::RtcConfiguration configuration;
    configuration.iceServers = iceConfig(servers);
    configuration.sdpSemantics = "unified-plan";
    std::shared_ptr<rtc::PeerConnection> peer =
        co_await parts_.engine.createPeerConnection(std::move(configuration));
    if (!alive) {
        // As with the capture, a connection finished too late belongs to no member and must be
        // closed here.
        co_await _release(std::move(peer), nullptr);
        co_return false;
    }
    peer_ = peer;
    // Servers that came in a limit update while the connection was being made.
    if (state_.iceServers && *state_.iceServers != servers) {
        _updateIceServers(*state_.iceServers);
    }
    // The sampler gets a weak pointer, so its periodic reading does not keep the connection alive.
    const std::weak_ptr<rtc::PeerConnection> weakPeer = peer;
    sampler_ = std::make_unique<quality::StatsSampler>(
        parts_.clock, sessionId(), quality::VideoDirection::send,
        [weakPeer] { return statsOf(weakPeer); },
        [send = parts_.send](const protocol::ProtocolMessage& m) { return send(m); });
    sampler_->start();
    // Both handlers are in place before _sendOffer sets the local description, which is what
    // starts candidate gathering, so no early candidate is missed.
    peer->onIceCandidate([this, alive](const rtc::IceCandidate& candidate) {
        if (alive) {
            _onLocalCandidate(candidate);
        }
    });
    peer->onConnectionStateChange([this, alive](rtc::PeerConnectionState state) {
        if (alive) {
            _onConnectionState(state);
        }
    });
    co_return true;
}

QCoro::Task<bool> DeviceSession::_addScreen() {
    const core::Alive alive = life_.alive();
    // Local copies, because close() empties both members and may run while the profile is being
    // set.
    const auto peer = peer_;
    const auto stream = stream_;
    for (const auto& track : stream->videoTracks()) {
        auto sender = peer->addTrack(track, stream);
        if (!alive) {
            co_return false;
        }
        // A refused profile does not stop the start; the track has been added and the session goes
        // on.
        if (!co_await setScreenProfile(sender, ScreenProfile::normal)) {
            core::logLine("[device] video limits deferred until answer");
        }
        if (!alive) {
            co_return false;
        }
    }
    co_return true;
}

// Has to run before createOffer(), so that the data channel is part of the first offer and needs
// no second negotiation. Ordered delivery matters because commands are carried out in the order
// they arrive.
void DeviceSession::_openControl() {
    const core::Alive alive = life_.alive();
    rtc::DataChannelInit init;
    init.ordered = true;
    channel_ = peer_->createDataChannel("control", init);
    channel_->onStateChange([this, alive](rtc::DataChannelState state) {
        if (alive) {
            _onChannelState(state);
        }
    });
    channel_->onMessage([this, alive](const std::string& text) {
        if (alive) {
            _onChannelText(text);
        }
    });
}

// Candidates found while the description is being set wait in pendingCandidates_. Once the offer
// has been passed on, they follow in the order found, and later ones go out directly.
QCoro::Task<bool> DeviceSession::_sendOffer(settings::VideoCodec codec) {
    const core::Alive alive = life_.alive();
    const auto peer = peer_;
    const rtc::SessionDescription offer = co_await peer->createOffer();
    if (!alive) {
        co_return false;
    }
    co_await peer->setLocalDescription(offer);
    if (!alive) {
        co_return false;
    }
    // The console reads the preference; the local description keeps the engine's order.
    const std::string sdp = parts_.preferVideo ? parts_.preferVideo(offer.sdp, codec)
                                               : device::preferVideo(offer.sdp, codec);
    _send(protocol::SignalMessage(sessionId(), protocol::SdpPayload{"offer", sdp}));
    // Set after the offer is sent, not before: a candidate must not overtake the offer it belongs
    // to.
    offerSent_ = true;
    for (const auto& candidate : std::exchange(pendingCandidates_, {})) {
        _sendIce(candidate);
    }
    co_return true;
}

// ---- broker messages

QCoro::Task<void> DeviceSession::onSignal(protocol::SignalPayload payload) {
    const auto self = shared_from_this();
    const core::Alive alive = life_.alive();
    const std::shared_ptr<rtc::PeerConnection> peer = peer_;
    if (!peer) {
        co_return;  // remote candidates are not queued
    }
    if (const auto* sdp = payload.sdp()) {
        if (sdp->kind != "answer") {
            co_return;
        }
        // Named, not a temporary inside the co_await: GCC 12 frees such a temporary twice.
        rtc::SessionDescription answer{"answer", sdp->sdp};
        co_await peer->setRemoteDescription(std::move(answer));
        if (!alive) {
            co_return;
        }
        // A repeated answer replaces the screen sender, and the old one is stopped first so that
        // two never run on the same connection.
        if (screenSender_) {
            screenSender_->stop();
        }
        screenSender_ = std::make_unique<ScreenSender>(parts_.clock, peer);
        screenSender_->start();
    } else if (const auto* ice = payload.ice()) {
        rtc::IceCandidate candidate{ice->candidate, ice->sdpMid, ice->sdpMLineIndex};
        co_await peer->addIceCandidate(std::move(candidate));
    }
}

void DeviceSession::applyLimit(std::optional<core::WallTime> expiresAt,
                               const std::optional<std::vector<protocol::IceServer>>& iceServers) {
    // Cancelled before anything else, so the old limit cannot fire after a new one has been set or
    // the limit lifted.
    limitTimer_.cancel();
    if (!expiresAt) {
        // No time means no limit: the timer is already cancelled and the deadline goes too.
        state_.deadline.reset();
    } else {
        state_.deadline = core::Deadline(*expiresAt, kGuestCap, parts_.clock);
        _armLimit();
    }
    if (iceServers) {
        // Stored even without a connection; _connect picks it up when it builds one or right
        // after.
        state_.iceServers = *iceServers;
        if (peer_) {
            _updateIceServers(*iceServers);
        }
    }
}

// Needs peer_ to be set, which both callers see to. A failure is logged and not thrown, so the
// session keeps running.
void DeviceSession::_updateIceServers(const std::vector<protocol::IceServer>& servers) {
    rtc::RtcConfiguration configuration;
    configuration.iceServers = iceConfig(servers);
    std::string failure;
    try {
        if (!peer_->setConfiguration(std::move(configuration))) {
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

// ---- the running connection

void DeviceSession::_onLocalCandidate(const rtc::IceCandidate& candidate) {
    // An empty candidate string marks the end of gathering and is not passed on.
    if (candidate.candidate.empty()) {
        return;
    }
    if (!offerSent_) {
        pendingCandidates_.push_back(candidate);
        return;
    }
    _sendIce(candidate);
}

void DeviceSession::_sendIce(const rtc::IceCandidate& candidate) {
    _send(protocol::SignalMessage(
        sessionId(),
        protocol::IcePayload{candidate.candidate, candidate.sdpMid, candidate.sdpMLineIndex}));
}

void DeviceSession::_onConnectionState(rtc::PeerConnectionState state) {
    using State = rtc::PeerConnectionState;
    switch (state) {
        case State::Connected:
            // Runs on each change to Connected, so the filter is attached again after an
            // interruption.
            core::startDetached(_screenFilter("attach", firstVideoTrackId(stream_)),
                                "[device] screen filter");
            // Keeps the time of the first connection; reconnecting does not move it.
            if (!state_.connectedAt) {
                state_.connectedAt = parts_.clock.now();
            }
            // Confirmation needs both a connection and a playback report, which may come in either
            // order, so it is tried here and again in _dispatch.
            core::startDetached(_confirmConsent(), "[device] consent");
            if (life_.ended()) {
                return;
            }
            _setStatus(kShowing);
            break;
        case State::Disconnected:
            // Losing the connection drops a consent still waiting for confirmation, and a
            // confirmation in progress stops when it notices. Reconnecting does not bring it back.
            state_.consent.reset();
            _setStatus(kInterrupted);
            break;
        case State::Failed:
            state_.consent.reset();
            _setStatus(kFailed);
            break;
        case State::Closed:
            state_.consent.reset();
            _setStatus(kConnecting);
            break;
        case State::New:
        case State::Connecting:
            _setStatus(kConnecting);
            break;
    }
}

void DeviceSession::_onChannelState(rtc::DataChannelState state) {
    const bool open = state == rtc::DataChannelState::Open;
    // Screens are notified when the channel opens or stops being open, not on moves between two
    // states that both count as not open.
    if (state_.controlOpen != open) {
        state_.controlOpen = open;
        parts_.notify();
    }
    if (!open) {
        return;
    }
    _sendInfo();
    // With a consent waiting, the console is asked to confirm playback; its ScreenPlayingCommand
    // then lets _confirmConsent proceed.
    if (state_.consent) {
        _sendControl(Control::confirmPlayback());
    }
}

void DeviceSession::_sendInfo() {
    platform::ScreenSize size;
    try {
        size = parts_.platform.metrics().primarySize();
    } catch (const std::exception& e) {
        core::logLine(std::string("[device] info: ") + e.what());
        // An unreadable screen size does not hold back the info message; it goes out with a
        // default size.
        size = {};
    }
    _sendControl(Control::info("windows", size.width, size.height, parts_.platform.os()));
}

// Returns false when there is no open channel. The message is then dropped, not queued for later.
bool DeviceSession::_sendControl(const protocol::ControlMessage& message) {
    if (!channel_ || channel_->state() != rtc::DataChannelState::Open) {
        return false;
    }
    return channel_->send(Control::frame(message));
}

// ---- the control chain

void DeviceSession::_onChannelText(const std::string& text) {
    auto command = protocol::decodeControlCommand(text);
    if (!command) {
        return;  // not a JSON object
    }
    commands_.push_back(std::move(*command));
    // A running drain picks up the new command itself. Starting another would let two commands
    // overlap.
    if (!commandsRunning_) {
        core::startDetached(_drainCommands(), "[device] control");
    }
}

// Handles commands one after another, each finished before the next begins, so a slow one delays
// those behind it. A command that throws is logged and the loop goes on.
QCoro::Task<void> DeviceSession::_drainCommands() {
    const auto self = shared_from_this();
    const core::Alive alive = life_.alive();
    commandsRunning_ = true;
    while (alive && !commands_.empty()) {
        // Taken out before the await, because the queue can grow or be cleared while the command
        // is handled.
        protocol::ControlCommand command = std::move(commands_.front());
        commands_.pop_front();
        std::exception_ptr failure;
        try {
            co_await _dispatch(std::move(command));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            core::logLine("[device] control error " + core::errorText(failure));
        }
    }
    commandsRunning_ = false;
}

// Decides who handles a command, in this order: the first playback report for a waiting consent,
// the filters, recording and restart, and last the executor.
QCoro::Task<void> DeviceSession::_dispatch(protocol::ControlCommand command) {
    const core::Alive alive = life_.alive();
    // Without a consent, or once playback has been confirmed, the same command is treated like any
    // other and goes on to the filters.
    if (std::holds_alternative<protocol::ScreenPlayingCommand>(command) && state_.consent &&
        !state_.playbackConfirmed && peer_) {
        state_.playbackConfirmed = true;
        // Not awaited: its statistics rounds must not hold up the specialist's input.
        core::startDetached(_confirmConsent(), "[device] consent");
        co_return;
    }
    for (const ControlFilter& filter : filters_) {
        // The first filter that objects ends the matter, with or without a reply, and the later
        // ones are not asked.
        if (const auto stop = filter(command)) {
            if (stop->reply) {
                _sendControl(*stop->reply);
            }
            co_return;
        }
    }
    if (const auto* recording = std::get_if<protocol::RecordingCommand>(&command)) {
        _setRecording(recording->on);
        co_return;
    }
    if (std::holds_alternative<protocol::RebootCommand>(command)) {
        co_await _reboot();
        co_return;
    }
    const auto reply = co_await parts_.executor.handle(std::move(command));
    if (reply && alive) {
        _sendControl(*reply);
    }
}

void DeviceSession::_setRecording(bool on) {
    // A repeated command with the same value shows no second notice.
    if (state_.recording == on) {
        return;
    }
    state_.recording = on;
    parts_.notify();
    showRecordingNotice(parts_.platform.windows(), on);
}

QCoro::Task<void> DeviceSession::_reboot() {
    // The session can only resume if this program comes back after the restart. The list
    // outlives the session: a restart that does not happen takes the start back even when
    // the session is gone by then.
    platform::Autostart& autostart = parts_.platform.autostart();
    // Written before the broker or the console hears of the restart, so a refusal leaves nothing
    // to take back but the reply.
    if (!autostart.armOnce()) {
        core::logLine("[device] restart refused: the one-time start at login was not written");
        _sendControl(Control::result(
            "reboot", false,
            "Перезагрузка не запущена: " + std::string(texts::kResumeStartNotWritten)));
        co_return;
    }
    const core::Alive alive = life_.alive();
    rebooting_ = true;
    restartAck_ = core::Completion<bool>();  // an acknowledgement from before does not count
    // This copy shares its result with the member, so restartAcknowledged() and _stopAll can both
    // wake the wait.
    const core::Completion<bool> ack = restartAck_;
    _send(protocol::SessionReboot(sessionId()));
    // True comes from the broker, false from a teardown, and empty means that kRebootAckWait
    // passed. After a time-out the restart still goes ahead, but the console is told to use a new
    // code.
    const std::optional<bool> acknowledged = co_await ack.wait(parts_.clock, kRebootAckWait);
    if (!alive) {
        autostart.disarmOnce();
        co_return;
    }
    const bool resumable = acknowledged.value_or(false);
    if (!acknowledged) {
        core::logLine("[device] no session.rebooting from the broker; restarting without resume");
    }
    _sendControl(Control::result(
        "reboot", true,
        resumable ? "Устройство перезагружается. Подтвердите подключение на устройстве, когда "
                    "оно снова будет в сети"
                  : "Устройство перезагружается. После перезагрузки подключитесь по новому коду"));
    _setStatus(kRestarting);
    co_await parts_.clock.sleep(kRebootDelay);
    if (!alive) {
        autostart.disarmOnce();
        co_return;  // ended or replaced during the pause: no restart
    }
    const auto failure = co_await parts_.executor.reboot();
    // No failure means the restart was accepted, so the one-time start stays armed and rebooting_
    // stays set.
    if (!failure) {
        co_return;
    }
    // Comes before the alive check, because the start at login has to be withdrawn even if the
    // session ended during the attempt.
    autostart.disarmOnce();
    if (!alive) {
        co_return;
    }
    // Undoes the announced restart everywhere: the flag, the broker, the console and the status on
    // screen.
    rebooting_ = false;
    _send(protocol::SessionRebootCancel(sessionId()));
    _sendControl(*failure);
    _setStatus(kShowing);
}

// Remembers the consent once statistics show that video has really been sent. It returns at once
// if any of the four conditions is missing; the event that supplies the last one calls it again.
QCoro::Task<void> DeviceSession::_confirmConsent() {
    if (!state_.consent || !state_.connectedAt || !state_.playbackConfirmed || !peer_) {
        co_return;
    }
    const auto self = shared_from_this();
    const core::Alive alive = life_.alive();
    const std::shared_ptr<rtc::PeerConnection> connection = peer_;
    // A snapshot to compare against and to use after state_.consent has been cleared. Two runs may
    // overlap: the first to succeed clears the consent, and the other then sees the change and
    // stops.
    const TarvoConsent consent = *state_.consent;
    const auto changed = [&] { return !alive || state_.consent != consent; };
    // With six attempts waiting up to 2'000 each and five pauses of 350 between them, this gives
    // up after about 13'750.
    for (int attempt = 0; attempt < kConfirmAttempts; ++attempt) {
        if (changed()) {
            co_return;
        }
        // New for each attempt, so a late answer to an earlier request cannot be taken for the
        // current one.
        const StatsAnswer answer;
        core::startDetached(fetchStats(answer, connection), "[device] consent statistics");
        const auto answered = co_await answer.wait(parts_.clock, kStatsWait);
        if (changed()) {
            co_return;
        }
        // The outer value says an answer came in time, the inner one that the request itself
        // succeeded.
        if (answered && *answered) {
            const auto reading =
                quality::statsFromReports(sessionId(), **answered, quality::VideoDirection::send,
                                          parts_.clock.now(), std::nullopt);
            // Both counters must be above zero: 1200 bytes with 0 frames do not count as a picture
            // sent.
            if (reading.counters.bytes.value_or(0) > 0 && reading.counters.frames.value_or(0) > 0) {
                // Cleared before remembering, so an overlapping run does not store the consent a
                // second time.
                state_.consent.reset();
                consent.remember(parts_.settings, *state_.connectedAt);
                co_return;
            }
        }
        if (attempt + 1 < kConfirmAttempts) {
            co_await parts_.clock.sleep(kConfirmPause);
        }
    }
}

// ---- ending

void DeviceSession::_stopAll() {
    // First, so that callbacks set off by the steps below find the session ended and do nothing.
    life_.end();
    limitTimer_.cancel();
    if (screenSender_) {
        screenSender_->stop();
        screenSender_.reset();
    }
    if (sampler_) {
        sampler_->stop();
        sampler_.reset();
    }
    // The member is emptied before closing, so _sendControl finds no channel from here on.
    if (auto channel = std::exchange(channel_, nullptr)) {
        channel->close();
    }
    offerSent_ = false;
    pendingCandidates_.clear();
    commands_.clear();
    // Wakes a restart still waiting for the broker; it finds the session ended and withdraws the
    // one-time start.
    restartAck_.complete(false);
    parts_.executor.releasePointer();
    if (auto approval = std::exchange(state_.approval, nullptr);
        approval && !approval->answered()) {
        approval->answer(false);  // the waiting approval step finds the session gone
    }
}

QCoro::Task<void> DeviceSession::close() {
    if (life_.ended()) {
        co_return;
    }
    const auto self = shared_from_this();
    // Copied before the await, because the service may go away meanwhile and parts_ refers to
    // things that are used only while it lives.
    const core::Alive owner = parts_.owner;
    const bool recording = state_.recording;
    _stopAll();
    // The members are emptied before waiting, so closeNow() running in between finds nothing left
    // to close.
    co_await _release(std::exchange(peer_, nullptr), std::exchange(stream_, nullptr));
    if (recording && owner) {
        showRecordingNotice(parts_.platform.windows(), false);
    }
}

// Does not detach the host's screen filter, since that would mean waiting for its answer.
void DeviceSession::closeNow() {
    _stopAll();
    if (auto peer = std::exchange(peer_, nullptr)) {
        peer->close();
    }
    if (auto stream = std::exchange(stream_, nullptr)) {
        for (const auto& track : stream->tracks()) {
            track->stop();
        }
    }
}

// Works on its arguments and not on members, so it also serves a capture or connection that
// arrived after the session ended. Either may be null.
QCoro::Task<void> DeviceSession::_release(std::shared_ptr<rtc::PeerConnection> connection,
                                          std::shared_ptr<rtc::MediaStream> stream) {
    try {
        // Detached while the track still runs. _screenFilter handles its own errors, so a host
        // that fails does not keep the connection and the tracks from being released.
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

// Asks the host to attach or detach the filter for one track. Every failure ends in a log line, so
// neither the connection nor the teardown depends on the host having it.
QCoro::Task<void> DeviceSession::_screenFilter(std::string method, std::string trackId) {
    if (trackId.empty()) {
        co_return;
    }
    if (!parts_.messenger) {
        core::logLine("[device] screen filter unavailable");
        co_return;
    }
    try {
        const platform::MethodResult result = co_await parts_.messenger->invokeMethod(
            "lumora/screen_filter", std::move(method), platform::MethodValue(std::move(trackId)));
        // Success alone is not enough: the host must also return true. A false, or a value that is
        // not a boolean, is logged as unavailable.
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

}  // namespace lumora::device
