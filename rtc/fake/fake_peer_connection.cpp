/*
 * Simulates one end of a WebRTC connection without a network. Descriptions, candidates and stats
 * calls are logged first, then wait in guarded, where the shared state can hold them or make them
 * fail, and only then take effect. When two joined ends both have a local and a remote
 * description, maybeConnect posts a single event that hands over tracks, reports the state changes
 * and pairs the data channels. Such work between peers goes through FakeState::post with weak
 * pointers, so it runs from a flush or the event loop, not inside the caller. Closed is final:
 * later state changes and events are ignored.
 */
#include "rtc/fake/fake_peer_connection.h"

#include "rtc/fake/fake_state.h"

namespace lumora::rtc::fake {

FakePeerConnection::FakePeerConnection(std::shared_ptr<FakeState> state,
                                       RtcConfiguration configuration, std::string name)
    : fake_(std::move(state)), name_(std::move(name)), initial_(std::move(configuration)) {
    record_ = fake_->track("peer connection " + name_);
}

// A scripted failure wins over a close made during the hold, because step throws before the second
// check runs.
QCoro::Task<void> FakePeerConnection::guarded(Op op) {
    throwIfClosed();
    co_await fake_->step(op);
    throwIfClosed();  // closed while the step was held
}

void FakePeerConnection::throwIfClosed() const {
    if (closed()) {
        throw RtcError("peer connection " + name_ + " is closed");
    }
}

// An offer is built from the senders and channels; an answer mirrors the sections found in the
// remote offer. With a video sender and a channel, video gets mid 0 and application mid 1; with
// channels alone, application gets mid 0. An audio sender adds no section.
std::string FakePeerConnection::makeSdp(const std::string& type) const {
    bool video = false;
    bool application = false;
    if (type == "offer") {
        for (const auto& s : senders_) {
            video = video || s->track()->kind() == "video";
        }
        application = !channels_.empty();
    } else if (remoteOffer_) {
        video = remoteOffer_->sdp.find("m=video") != std::string::npos;
        application = remoteOffer_->sdp.find("m=application") != std::string::npos;
    }
    // The counter gives each generated text its own session id, so two offers from unchanged
    // tracks still differ.
    std::string sdp = "v=0\r\no=- " + std::to_string(fake_->nextNumber()) +
                      " 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    int mid = 0;
    if (video) {
        sdp += "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100\r\nc=IN IP4 0.0.0.0\r\n";
        sdp += "a=mid:" + std::to_string(mid++) + "\r\n";
        sdp += type == "offer" ? "a=sendonly\r\n" : "a=recvonly\r\n";
        sdp +=
            "a=rtpmap:96 VP8/90000\r\n"
            "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
            "a=rtpmap:98 VP9/90000\r\n"
            "a=rtpmap:99 H264/90000\r\n"
            "a=fmtp:99 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
            "a=rtpmap:100 AV1/90000\r\n";
    }
    if (application) {
        sdp += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n";
        sdp += "a=mid:" + std::to_string(mid++) + "\r\na=sctp-port:5000\r\n";
    }
    return sdp;
}

QCoro::Task<SessionDescription> FakePeerConnection::createOffer() {
    // Keeps the connection alive while the coroutine is suspended; the object must already be
    // owned by a shared_ptr.
    auto self = shared_from_this();
    co_await guarded(Op::CreateOffer);
    // The text is made after the wait, so a track added while the step was held is in the offer.
    co_return SessionDescription{"offer", offerSdp_ ? *offerSdp_ : makeSdp("offer")};
}

QCoro::Task<SessionDescription> FakePeerConnection::createAnswer() {
    auto self = shared_from_this();
    co_await guarded(Op::CreateAnswer);
    if (!remoteOffer_) {
        throw RtcError("createAnswer without a remote offer");
    }
    co_return SessionDescription{"answer", answerSdp_ ? *answerSdp_ : makeSdp("answer")};
}

QCoro::Task<void> FakePeerConnection::setLocalDescription(SessionDescription description) {
    auto self = shared_from_this();
    // Logged before the step, so localDescriptions() also holds descriptions that went on to fail.
    locals_.push_back(description);
    co_await guarded(Op::SetLocalDescription);
    // The stored offer lets a later remote answer through and marks this end as the offerer when
    // channels are announced.
    if (description.type == "offer") {
        localOffer_ = description;
    } else if (description.type == "answer" && !remoteOffer_) {
        throw RtcError("local answer without a remote offer");
    }
    localSet_ = true;
    maybeConnect();
}

QCoro::Task<void> FakePeerConnection::setRemoteDescription(SessionDescription description) {
    auto self = shared_from_this();
    remotes_.push_back(description);
    co_await guarded(Op::SetRemoteDescription);
    if (description.type == "offer") {
        remoteOffer_ = description;
    } else if (description.type == "answer") {
        if (!localOffer_) {
            throw RtcError("remote answer without a local offer");
        }
    } else {
        throw RtcError("unknown description type \"" + description.type + "\"");
    }
    remoteSet_ = true;
    maybeConnect();
}

QCoro::Task<void> FakePeerConnection::addIceCandidate(IceCandidate candidate) {
    auto self = shared_from_this();
    candidates_.push_back(candidate);
    co_await guarded(Op::AddIceCandidate);
}

std::shared_ptr<RtpSender> FakePeerConnection::addTrack(std::shared_ptr<MediaStreamTrack> track,
                                                        std::shared_ptr<MediaStream> stream) {
    throwIfClosed();
    auto sender = std::make_shared<FakeRtpSender>(fake_, std::move(track), std::move(stream));
    senders_.push_back(sender);
    return sender;
}

std::vector<std::shared_ptr<RtpSender>> FakePeerConnection::getSenders() const {
    return {senders_.begin(), senders_.end()};
}

std::shared_ptr<DataChannel> FakePeerConnection::createDataChannel(const std::string& label,
                                                                   DataChannelInit init) {
    throwIfClosed();
    auto channel = std::make_shared<FakeDataChannel>(fake_, label, std::move(init), name_);
    channels_.push_back(channel);
    // Before the ends connect, the channel stays in channels_ until the connect event announces
    // it. Afterwards the announcement is posted, which lets the caller attach handlers to the
    // returned channel before it opens.
    if (connected_) {
        std::weak_ptr<FakePeerConnection> weak = weak_from_this();
        std::weak_ptr<FakeDataChannel> weakChannel = channel;
        fake_->post([weak, weakChannel] {
            auto self = weak.lock();
            auto ch = weakChannel.lock();
            if (self && ch && !self->closed()) {
                self->announceChannel(ch);
            }
        });
    }
    return channel;
}

std::shared_ptr<FakeDataChannel> FakePeerConnection::dataChannel(const std::string& label) const {
    for (const auto& c : channels_) {
        if (c->label() == label) {
            return c;
        }
    }
    return nullptr;
}

bool FakePeerConnection::setConfiguration(RtcConfiguration configuration) {
    throwIfClosed();
    configurations_.push_back(std::move(configuration));
    return acceptConfiguration_;
}

QCoro::Task<std::vector<StatsReport>> FakePeerConnection::getStats() {
    auto self = shared_from_this();
    ++statsCalls_;
    co_await guarded(Op::GetStats);
    // A named copy: QCoro's return_value(U&&) would move a member out.
    std::vector<StatsReport> reports = stats_;
    co_return reports;
}

// The state is set directly and the handlers are dropped first, so the owner gets no state
// callback for its own close. Repeated calls are only counted.
void FakePeerConnection::close() {
    ++closeCalls_;
    if (closed()) {
        return;
    }
    state_ = PeerConnectionState::Closed;
    record_->open = false;
    onIce_ = nullptr;
    onState_ = nullptr;
    onTrack_ = nullptr;
    onChannel_ = nullptr;
    for (auto& c : channels_) {
        c->closeSilently();
    }
    // Makes a setParameters call that is still held throw once it is released.
    for (auto& s : senders_) {
        s->markClosed();
    }
    for (auto& t : remoteTracks_) {
        t->end();
    }
    if (connected_) {
        std::weak_ptr<FakePeerConnection> weak = peer_;
        fake_->post([weak] {
            if (auto p = weak.lock()) {
                p->peerClosed();
            }
        });
    }
}

// The surviving end goes to Disconnected, not Closed, so its open record stays open until its own
// close().
void FakePeerConnection::peerClosed() {
    if (closed()) {
        return;
    }
    for (auto& c : std::vector(channels_)) {
        c->setState(DataChannelState::Closed);
    }
    for (auto& t : remoteTracks_) {
        t->end();
    }
    setConnectionState(PeerConnectionState::Disconnected);
}

void FakePeerConnection::onIceCandidate(std::function<void(const IceCandidate&)> fn) {
    onIce_ = std::move(fn);
}

void FakePeerConnection::onConnectionStateChange(std::function<void(PeerConnectionState)> fn) {
    onState_ = std::move(fn);
}

void FakePeerConnection::onTrack(
    std::function<void(std::shared_ptr<MediaStreamTrack>, std::shared_ptr<MediaStream>)> fn) {
    onTrack_ = std::move(fn);
}

void FakePeerConnection::onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> fn) {
    onChannel_ = std::move(fn);
}

void FakePeerConnection::emitIceCandidate(const IceCandidate& candidate) {
    // Calls a copy of the handler, since the callback may replace it or call close(), which clears
    // onIce_ while it is still running.
    if (auto fn = onIce_; fn && !closed()) {
        fn(candidate);
    }
}

// The closed check comes before the assignment, so a scripted Closed still reaches the handler
// once and nothing follows it.
void FakePeerConnection::setConnectionState(PeerConnectionState state) {
    if (closed()) {
        return;
    }
    state_ = state;
    if (state == PeerConnectionState::Closed) {
        record_->open = false;
    }
    if (auto fn = onState_) {
        fn(state);
    }
}

void FakePeerConnection::emitTrack(std::shared_ptr<MediaStreamTrack> track,
                                   std::shared_ptr<MediaStream> stream) {
    if (auto fn = onTrack_; fn && !closed()) {
        fn(std::move(track), std::move(stream));
    }
}

std::shared_ptr<FakeMediaStream> FakePeerConnection::emitRemoteVideo(const std::string& streamId) {
    auto stream = std::make_shared<FakeMediaStream>(streamId);
    auto track = std::make_shared<FakeTrack>(nullptr, streamId + "-video", "video");
    stream->addTrack(track);
    remoteTracks_.push_back(track);
    emitTrack(track, stream);
    return stream;
}

std::shared_ptr<FakeDataChannel> FakePeerConnection::emitDataChannel(const std::string& label) {
    auto channel = std::make_shared<FakeDataChannel>(fake_, label, DataChannelInit{}, name_);
    if (closed()) {
        channel->closeSilently();
        return channel;
    }
    channel->setState(DataChannelState::Open);
    channels_.push_back(channel);
    if (auto fn = onChannel_) {
        fn(channel);
    }
    return channel;
}

// The links are weak both ways, so something else must own both ends. Joining starts nothing by
// itself: call it before the last description is set, because only setting a description runs
// maybeConnect.
void FakePeerConnection::join(const std::shared_ptr<FakePeerConnection>& a,
                              const std::shared_ptr<FakePeerConnection>& b) {
    a->peer_ = b;
    b->peer_ = a;
}

// If A offers, B has both descriptions once it sets its answer, but A lacks the remote one; A
// applying that answer is the call that gets past this check.
void FakePeerConnection::maybeConnect() {
    auto other = peer_.lock();
    if (!other || connected_ || !negotiated() || !other->negotiated()) {
        return;
    }
    // Set on both ends before posting, so a further description cannot post a second connect
    // event.
    connected_ = true;
    other->connected_ = true;
    std::weak_ptr<FakePeerConnection> weakA = weak_from_this();
    std::weak_ptr<FakePeerConnection> weakB = other;
    fake_->post([weakA, weakB] {
        auto a = weakA.lock();
        auto b = weakB.lock();
        if (!a || !b || a->closed() || b->closed()) {
            return;
        }
        a->connectWith(b);
        b->connectWith(a);
        // Only the side that did not make a channel learns of it; the offerer's first.
        auto& offerer = a->localOffer_ ? a : b;
        auto& answerer = a->localOffer_ ? b : a;
        for (auto& side : {offerer, answerer}) {
            // Announcing can append to the channel lists, hence the copy. The peer check skips
            // channels the first pass created on the answerer: an offerer's "chat" is already
            // joined when the answerer's list is walked.
            for (auto& ch : std::vector(side->channels_)) {
                if (!ch->peer() && !side->closed()) {
                    side->announceChannel(ch);
                }
            }
        }
    });
}

// The far end's senders become fresh tracks here with the same id and kind. A track "v1" sent with
// stream "cam" arrives in a stream "cam"; sent without one, its stream is named "v1". Tracks come
// before the state changes, so a handler for Connected can already have them.
void FakePeerConnection::connectWith(const std::shared_ptr<FakePeerConnection>& other) {
    for (const auto& sender : other->senders_) {
        auto sent = sender->track();
        std::string streamId = sender->stream() ? sender->stream()->id() : sent->id();
        auto stream = std::make_shared<FakeMediaStream>(streamId);
        auto track = std::make_shared<FakeTrack>(nullptr, sent->id(), sent->kind());
        stream->addTrack(track);
        remoteTracks_.push_back(track);
        emitTrack(track, stream);
    }
    setConnectionState(PeerConnectionState::Connecting);
    setConnectionState(PeerConnectionState::Connected);
}

void FakePeerConnection::announceChannel(const std::shared_ptr<FakeDataChannel>& local) {
    auto other = peer_.lock();
    if (!other || other->closed() || local->state() == DataChannelState::Closed) {
        return;
    }
    auto remote = std::make_shared<FakeDataChannel>(other->fake_, local->label(), local->init(),
                                                    other->name_);
    local->joinWith(remote);
    remote->joinWith(local);
    remote->setState(DataChannelState::Open);
    other->channels_.push_back(remote);
    if (auto fn = other->onChannel_) {
        fn(remote);
    }
    // The local side opens last, after the far end's onDataChannel handler has had its chance to
    // attach to the remote channel.
    local->setState(DataChannelState::Open);
}

}  // namespace lumora::rtc::fake
