#include "app/support/support_session.h"

#include <typeinfo>

#include "app/peer/ice_config.h"
#include "app/protocol/control_reader.h"
#include "app/quality/stats_of.h"
#include "core/log.h"

namespace lumora::support {

// started must not be null, since it is dereferenced here. Without a limit the default of 600
// seconds applies. limit_ is set once and is passed to each deadline built later.
SupportSession::SupportSession(std::optional<std::int64_t> limitSeconds, BrokerSend send,
                               Started started, Parts parts)
    : brokerSend_(std::move(send)),
      started_(std::move(started)),
      parts_(std::move(parts)),
      limit_(std::chrono::seconds(limitSeconds.value_or(kDefaultLimitSeconds))),
      renderer_(parts_.engine.createRenderer()) {
    deadline_ = _deadlineFor(started_->expiresAt);
}

// Ending the lifetime before the members are destroyed turns the tokens held by callbacks and
// suspended coroutines false, so they return without touching this object.
SupportSession::~SupportSession() {
    life_.end();
}

std::optional<core::Deadline> SupportSession::_deadlineFor(
    std::optional<core::WallTime> expiresAt) const {
    // A session without an expiry time has no deadline at all, even though limit_ still holds a
    // value.
    if (!expiresAt) {
        return std::nullopt;
    }
    return core::Deadline(*expiresAt, limit_, parts_.clock);
}

void SupportSession::notify() {
    if (!disposed_) {
        emit changed();
    }
}

// The callbacks are registered before the renderer is initialised, so an early size or frame event
// already has a receiver. rendererReady_ turns true only afterwards; until then the other methods
// leave the renderer's source alone.
QCoro::Task<void> SupportSession::init() {
    const core::Alive alive = life_.alive();
    renderer_->onResize([this, alive](QSize) {
        if (alive) {
            notify();
        }
    });
    renderer_->onFirstFrame([this, alive] {
        // A frame that arrives late must not bring an ended session back to live.
        if (alive && phase_ != SessionPhase::ended) {
            _becomeLive();
            notify();
        }
    });
    // A signal rather than the renderer's one callback, so every view that shows the
    // session gets the frames and no callback outlives its view.
    renderer_->onFrame([this, alive] {
        if (alive && !disposed_) {
            emit frameArrived();
        }
    });
    co_await renderer_->initialize();
    if (!alive) {
        co_return;
    }
    rendererReady_ = true;
}

// everLive_ is not reset here or on a reboot, so it still tells that the session once worked after
// phase_ has gone back to connecting.
void SupportSession::_becomeLive() {
    phase_ = SessionPhase::live;
    everLive_ = true;
}

QCoro::Task<void> SupportSession::onSignal(protocol::SignalPayload payload) {
    if (const auto* sdp = payload.sdp()) {
        if (sdp->kind == "offer") {
            if (approvalDeadline_) {
                approvalDeadline_.reset();
                notify();
            }
            co_await _answer(sdp->sdp);
        }
        co_return;
    }
    if (const auto* ice = payload.ice()) {
        rtc::IceCandidate candidate{ice->candidate, ice->sdpMid, ice->sdpMLineIndex};
        if (!remoteDescriptionSet_ || !peer_) {
            pendingCandidates_.push_back(std::move(candidate));
            co_return;
        }
        co_await peer_->addIceCandidate(std::move(candidate));
    }
}

// Answers with a new connection for each offer instead of renegotiating the old one. The
// generation identifies this run: starting from 0, _closePeer makes it 1 and the increment here 2;
// a second offer makes it 4, so the first run, still holding 2, finds itself stale after its next
// await and stops.
QCoro::Task<void> SupportSession::_answer(std::string sdp) {
    _closePeer();
    const std::uint64_t generation = ++peerGeneration_;
    const core::Alive alive = life_.alive();
    rtc::RtcConfiguration configuration;
    // Servers received with a later limit message take precedence over those the session started
    // with.
    configuration.iceServers =
        peer::iceConfig(relayOverride_ ? *relayOverride_ : started_->iceServers);
    configuration.sdpSemantics = "unified-plan";
    std::shared_ptr<rtc::PeerConnection> peer =
        co_await parts_.engine.createPeerConnection(std::move(configuration));
    // Torn down or superseded while the engine was busy: this connection is nobody's.
    auto stale = [&] { return !alive || disposed_ || generation != peerGeneration_; };
    // The phase is checked as well because markEnded may still be waiting for the recorder, with
    // the generation not yet changed. stale() comes first, as phase_ may not be read once the
    // session is gone.
    if (stale() || phase_ == SessionPhase::ended) {
        peer->close();
        co_return;
    }
    // peer_ must be set before the events are wired, since the handlers ignore a connection that
    // is not the current one. The sampler gets a weak pointer and so does not keep a closed
    // connection alive.
    peer_ = peer;
    const std::weak_ptr<rtc::PeerConnection> weakPeer = peer;
    sampler_ = std::make_unique<quality::StatsSampler>(
        parts_.clock, started_->sessionId, quality::VideoDirection::receive,
        [weakPeer] { return quality::statsOf(weakPeer); }, brokerSend_);
    sampler_->start();
    // Handlers go in before the remote description is applied, because applying it can already
    // announce tracks.
    _wirePeer(peer);

    // Named, not braced inside co_await: GCC 12 destroys such temporaries twice.
    rtc::SessionDescription remote{"offer", std::move(sdp)};
    co_await peer->setRemoteDescription(std::move(remote));
    if (stale()) {
        co_return;
    }
    remoteDescriptionSet_ = true;
    const rtc::SessionDescription answer = co_await peer->createAnswer();
    if (stale()) {
        co_return;
    }
    co_await peer->setLocalDescription(answer);
    if (stale()) {
        co_return;
    }
    brokerSend_(
        protocol::SignalMessage(started_->sessionId, protocol::SdpPayload{"answer", answer.sdp}));
    // The queue is emptied in one step before the first await, so a candidate arriving during the
    // loop cannot change the vector being walked. It goes straight to the connection, as
    // remoteDescriptionSet_ is already true.
    auto pending = std::exchange(pendingCandidates_, {});
    for (auto& candidate : pending) {
        co_await peer->addIceCandidate(std::move(candidate));
        if (stale()) {
            co_return;
        }
    }
}

// The handlers are stored in the connection, so they hold it weakly; a shared pointer would form a
// cycle and keep it alive.
void SupportSession::_wirePeer(const std::shared_ptr<rtc::PeerConnection>& peer) {
    const core::Alive alive = life_.alive();
    const std::weak_ptr<rtc::PeerConnection> weak = peer;
    // Events of a connection that is no longer the current one are old news.
    auto current = [this, alive, weak] {
        // The null check matters: after a close, peer_ is null and an expired weak pointer also
        // locks to null, so the comparison alone would match.
        return alive && !disposed_ && peer_ != nullptr && peer_ == weak.lock();
    };
    peer->onIceCandidate([this, current](const rtc::IceCandidate& candidate) {
        // An empty candidate is WebRTC's marker for the end of gathering and is not forwarded.
        if (!current() || candidate.candidate.empty()) {
            return;
        }
        brokerSend_(protocol::SignalMessage(
            started_->sessionId,
            protocol::IcePayload{candidate.candidate, candidate.sdpMid, candidate.sdpMLineIndex}));
    });
    peer->onTrack([this, current](const std::shared_ptr<rtc::MediaStreamTrack>&,
                                  std::shared_ptr<rtc::MediaStream> stream) {
        if (!current()) {
            return;
        }
        if (rendererReady_) {
            renderer_->setSource(std::move(stream));
        }
        notify();
    });
    peer->onConnectionStateChange([this, current](rtc::PeerConnectionState state) {
        if (!current()) {
            return;
        }
        // A failure only leaves a message. Phase and connection stay as they are, so a new offer
        // can still replace the connection.
        if (state == rtc::PeerConnectionState::Failed && phase_ != SessionPhase::ended) {
            message_ = "Не удалось установить соединение с устройством";
            ok_ = false;
        }
        notify();
    });
    peer->onDataChannel([this, current](const std::shared_ptr<rtc::DataChannel>& channel) {
        if (!current() || channel->label() != "control") {
            return;
        }
        control_ = channel;
        const std::weak_ptr<rtc::DataChannel> weakChannel = channel;
        // If the device opens a second control channel, it replaces the first, and late events of
        // the first no longer match.
        auto mine = [this, current, weakChannel] {
            return current() && control_ != nullptr && control_ == weakChannel.lock();
        };
        channel->onStateChange([this, mine](rtc::DataChannelState state) {
            if (mine()) {
                _onControlState(state);
            }
        });
        channel->onMessage([this, mine](const std::string& text) {
            if (mine()) {
                _onControlText(text);
            }
        });
        // A channel may arrive already open; its open event then never comes.
        if (channel->state() == rtc::DataChannelState::Open) {
            _onControlState(rtc::DataChannelState::Open);
        }
    });
}

// States other than open only notify, which lets screens ask canControl() again.
void SupportSession::_onControlState(rtc::DataChannelState state) {
    if (state == rtc::DataChannelState::Open) {
        if (phase_ == SessionPhase::connecting) {
            _becomeLive();
        }
        // A device back from a reboot learns again that it is being recorded.
        recordingNoticeSent_ = false;
        _tellRecordingState();
    }
    notify();
}

// The parts of an effect are independent, so one frame may update several fields. Whether screens
// hear of it is decided by effect.notify, not by which fields changed.
void SupportSession::_onControlText(const std::string& text) {
    const protocol::SupportFrameEffect effect = protocol::supportFrameEffect(text);
    if (effect.info) {
        screenW_ = effect.info->screenW;
        screenH_ = effect.info->screenH;
        controlEnabled_ = effect.info->controlEnabled;
    }
    if (effect.clearRebootPending) {
        resumeUntil_.reset();
    }
    if (effect.lastResult) {
        message_ = effect.lastResult->message;
        ok_ = effect.lastResult->ok;
    }
    if (effect.notify) {
        notify();
    }
}

bool SupportSession::send(const protocol::ControlMessage& message) {
    if (!control_ || control_->state() != rtc::DataChannelState::Open) {
        return false;
    }
    return control_->send(protocol::Control::frame(message));
}

// recordingNoticeSent_ holds the state last told to the device. When a recording starts, true
// differs from false and is sent; further callbacks while it runs return early; stopping sends
// false. A failed send leaves the flag alone, so the next call tries again.
void SupportSession::_tellRecordingState() {
    const bool recording = recorder_ != nullptr && recorder_->running();
    if (recording == recordingNoticeSent_) {
        return;
    }
    if (send(protocol::Control::recording(recording))) {
        recordingNoticeSent_ = recorder_ != nullptr && recorder_->running();
    }
}

// A message without an expiry time removes the deadline. New servers are kept for the next offer
// and also given to the current connection; if it refuses them, the session carries on and only a
// log line results.
void SupportSession::applyLimit(const protocol::SessionLimit& limit) {
    if (phase_ == SessionPhase::ended) {
        return;
    }
    deadline_ = _deadlineFor(limit.expiresAt);
    if (limit.iceServers) {
        relayOverride_ = *limit.iceServers;
        if (peer_) {
            try {
                rtc::RtcConfiguration configuration;
                configuration.iceServers = peer::iceConfig(*limit.iceServers);
                if (!peer_->setConfiguration(std::move(configuration))) {
                    core::logLine("[support] new TURN credentials not applied: not accepted");
                }
            } catch (const std::exception& e) {
                // Only the exception's type is logged, which keeps any configuration details in
                // its text out of the log.
                core::logLine(std::string("[support] new TURN credentials not applied: ") +
                              typeid(e).name());
            }
        }
    }
    notify();
}

// Records the time only; the phase and the connection stay untouched until waitForDevice().
void SupportSession::markRebooting(core::WallTime resumeUntil) {
    if (phase_ == SessionPhase::ended) {
        return;
    }
    resumeUntil_ = resumeUntil;
    notify();
}

void SupportSession::waitForDevice() {
    if (phase_ == SessionPhase::ended) {
        return;
    }
    phase_ = SessionPhase::rebooting;
    message_.reset();
    _closePeer();
    notify();
}

void SupportSession::awaitApproval(std::int64_t secondsLeft) {
    if (phase_ != SessionPhase::connecting) {
        return;
    }
    const core::Duration left = std::chrono::seconds(secondsLeft);
    approvalDeadline_ = core::Deadline(parts_.clock.now() + left, left, parts_.clock);
    notify();
}

// The new start message brings its own id, expiry and servers, so the override and the queued
// candidates of the previous run are dropped. The recorder is kept.
void SupportSession::resume(Started started) {
    if (phase_ != SessionPhase::rebooting || !started) {
        return;
    }
    started_ = std::move(started);
    deadline_ = _deadlineFor(started_->expiresAt);
    relayOverride_.reset();
    resumeUntil_.reset();
    phase_ = SessionPhase::connecting;
    remoteDescriptionSet_ = false;
    pendingCandidates_.clear();
    notify();
}

QCoro::Task<void> SupportSession::markEnded(std::string text) {
    if (phase_ == SessionPhase::ended) {
        co_return;
    }
    phase_ = SessionPhase::ended;
    endText_ = std::move(text);
    resumeUntil_.reset();
    approvalDeadline_.reset();
    const core::Alive alive = life_.alive();
    if (recorder_) {
        co_await recorder_->stop();
        if (!alive) {
            co_return;
        }
    }
    _closePeer();
    notify();
}

void SupportSession::_closePeer() {
    if (sampler_) {
        sampler_->stop();
        sampler_.reset();
    }
    // peer_ is emptied before close(), so events raised by closing are ignored as no longer
    // current. Queued candidates are deliberately untouched: _answer calls this first and still
    // needs those that came before the offer.
    auto peer = std::exchange(peer_, nullptr);
    control_.reset();
    remoteDescriptionSet_ = false;
    ++peerGeneration_;  // an answer still in progress must not adopt its connection
    if (rendererReady_) {
        renderer_->setSource(nullptr);
    }
    if (peer) {
        try {
            peer->close();
        } catch (const std::exception& e) {
            core::logLine(std::string("[support] close: ") + e.what());
        }
    }
}

void SupportSession::clearResult() {
    message_.reset();
    notify();
}

void SupportSession::offerRating(std::unique_ptr<quality::RatingPrompt> prompt) {
    if (rating_) {
        rating_->dispose();
    }
    rating_ = std::move(prompt);
    notify();
}

// When the factory returns null nothing is stored, so the next call tries again. The lambdas
// capture this without a lifetime token, which relies on the recorder being owned here; it is
// declared after renderer_ and therefore destroyed before it.
SessionRecorder* SupportSession::recorder() {
    if (!recorder_ && parts_.recordingBackend) {
        auto backend = parts_.recordingBackend(HostChannelRecordingBackend::Sources{
            .videoSize = [this] { return videoSize(); },
            .latestFrame = [this] { return renderer_->latestFrame(); },
        });
        if (backend) {
            recorder_ = std::make_unique<SessionRecorder>(std::move(backend), parts_.clock, [this] {
                _tellRecordingState();
                notify();
            });
        }
    }
    return recorder_.get();
}

QCoro::Task<bool> SupportSession::startRecording() {
    if (!canRecord()) {
        co_return false;
    }
    SessionRecorder* r = recorder();
    if (r == nullptr) {
        co_return false;
    }
    co_return co_await r->start(started_->deviceName);
}

QCoro::Task<std::optional<SavedRecording>> SupportSession::stopRecording() {
    if (!recorder_) {
        co_return std::nullopt;
    }
    co_return co_await recorder_->stop();
}

QCoro::Task<void> SupportSession::dispose() {
    if (disposed_) {
        co_return;
    }
    // Set first, so the steps below raise no notifications and a repeated call does nothing. The
    // renderer is released last, after _closePeer has detached its source.
    disposed_ = true;
    if (rating_) {
        rating_->dispose();
    }
    const core::Alive alive = life_.alive();
    if (recorder_) {
        recorder_->dispose();
        co_await recorder_->stop();
        if (!alive) {
            co_return;
        }
    }
    _closePeer();
    if (rendererReady_) {
        renderer_->release();
    }
}

bool SupportSession::canControl() const {
    return phase_ == SessionPhase::live && control_ != nullptr &&
           control_->state() == rtc::DataChannelState::Open;
}

// Needs a decoded picture, not just the fallback size from videoSize(), and an open control
// channel, over which the device is told about the recording.
bool SupportSession::canRecord() const {
    return canControl() && renderer_->hasSource() && renderer_->videoSize().width() > 0;
}

// With no decoded frame and a reported screen of 1080 by 2400, the result is 1080 by 2400; with
// neither, 16 by 9. Both sides are at least 1, so callers can divide by them.
SizeF SupportSession::videoSize() const {
    const QSize video = renderer_->videoSize();
    if (video.width() >= 1 && video.height() >= 1) {
        return {static_cast<double>(video.width()), static_cast<double>(video.height())};
    }
    if (screenW_ >= 1 && screenH_ >= 1) {
        return {static_cast<double>(screenW_), static_cast<double>(screenH_)};
    }
    return {16, 9};
}

}  // namespace lumora::support
