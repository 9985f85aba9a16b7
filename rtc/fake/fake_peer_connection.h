#pragma once
// A fake peer connection: records descriptions, candidates, configurations and closes;
// a test fires its events. Two joined connections talk to each other in memory.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/fake/fake_data_channel.h"
#include "rtc/fake/fake_media_stream.h"
#include "rtc/fake/fake_rtp_sender.h"
#include "rtc/fake/fake_state.h"
#include "rtc/peer_connection.h"

namespace lumora::rtc::fake {

class FakeState;
struct OpenRecord;

class FakePeerConnection final : public PeerConnection,
                                 public std::enable_shared_from_this<FakePeerConnection> {
public:
    FakePeerConnection(std::shared_ptr<FakeState> state, RtcConfiguration configuration,
                       std::string name);

    QCoro::Task<SessionDescription> createOffer() override;
    // Throws RtcError without a remote offer.
    QCoro::Task<SessionDescription> createAnswer() override;
    QCoro::Task<void> setLocalDescription(SessionDescription description) override;
    // Throws RtcError for an answer without a local offer.
    QCoro::Task<void> setRemoteDescription(SessionDescription description) override;
    QCoro::Task<void> addIceCandidate(IceCandidate candidate) override;
    std::shared_ptr<RtpSender> addTrack(std::shared_ptr<MediaStreamTrack> track,
                                        std::shared_ptr<MediaStream> stream) override;
    std::vector<std::shared_ptr<RtpSender>> getSenders() const override;
    std::shared_ptr<DataChannel> createDataChannel(const std::string& label,
                                                   DataChannelInit init) override;
    bool setConfiguration(RtcConfiguration configuration) override;
    QCoro::Task<std::vector<StatsReport>> getStats() override;
    PeerConnectionState connectionState() const override { return state_; }
    void close() override;

    void onIceCandidate(std::function<void(const IceCandidate&)> fn) override;
    void onConnectionStateChange(std::function<void(PeerConnectionState)> fn) override;
    void onTrack(
        std::function<void(std::shared_ptr<MediaStreamTrack>, std::shared_ptr<MediaStream>)> fn)
        override;
    void onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> fn) override;

    // --- what was done to it
    const std::string& name() const { return name_; }
    const RtcConfiguration& initialConfiguration() const { return initial_; }
    // Every setConfiguration call, in order.
    const std::vector<RtcConfiguration>& configurations() const { return configurations_; }
    const std::vector<SessionDescription>& localDescriptions() const { return locals_; }
    const std::vector<SessionDescription>& remoteDescriptions() const { return remotes_; }
    const std::vector<IceCandidate>& addedCandidates() const { return candidates_; }
    // Channels made here and channels that arrived, in order.
    const std::vector<std::shared_ptr<FakeDataChannel>>& dataChannels() const { return channels_; }
    std::shared_ptr<FakeDataChannel> dataChannel(const std::string& label) const;
    const std::vector<std::shared_ptr<FakeRtpSender>>& senders() const { return senders_; }
    int closeCalls() const { return closeCalls_; }
    bool closed() const { return state_ == PeerConnectionState::Closed; }
    int statsCalls() const { return statsCalls_; }

    // --- scripting
    // SDP text the next offers/answers carry (default: made from the tracks and channels).
    void setOfferSdp(std::string sdp) { offerSdp_ = std::move(sdp); }
    void setAnswerSdp(std::string sdp) { answerSdp_ = std::move(sdp); }
    void setStats(std::vector<StatsReport> reports) { stats_ = std::move(reports); }
    void setConfigurationAnswer(bool accept) { acceptConfiguration_ = accept; }
    // These fire the callback now; nothing fires once closed.
    void emitIceCandidate(const IceCandidate& candidate);
    void setConnectionState(PeerConnectionState state);
    void emitTrack(std::shared_ptr<MediaStreamTrack> track, std::shared_ptr<MediaStream> stream);
    // A remote stream with one video track, delivered through onTrack.
    std::shared_ptr<FakeMediaStream> emitRemoteVideo(const std::string& streamId = "remote-stream");
    // A channel the remote side opened, delivered through onDataChannel (state Open).
    std::shared_ptr<FakeDataChannel> emitDataChannel(const std::string& label);

    // Joins two connections in memory: once each has both descriptions set, each side
    // gets the other's tracks (onTrack), goes connecting then connected, the answerer
    // gets the offerer's channels (onDataChannel) and channels open; text then passes
    // both ways in order. Closing one side closes the other's channels and puts it in
    // "disconnected". Events are delivered from the event loop (see FakeEngine::flush).
    static void join(const std::shared_ptr<FakePeerConnection>& a,
                     const std::shared_ptr<FakePeerConnection>& b);
    std::shared_ptr<FakePeerConnection> peer() const { return peer_.lock(); }

private:
    std::string makeSdp(const std::string& type) const;
    void throwIfClosed() const;
    // The step of an operation: fails on a closed connection, before and after waiting.
    QCoro::Task<void> guarded(Op op);
    void maybeConnect();
    void connectWith(const std::shared_ptr<FakePeerConnection>& other);
    void announceChannel(const std::shared_ptr<FakeDataChannel>& local);
    void peerClosed();
    bool negotiated() const { return localSet_ && remoteSet_; }

    std::shared_ptr<FakeState> fake_;
    std::shared_ptr<OpenRecord> record_;
    std::string name_;
    RtcConfiguration initial_;
    std::vector<RtcConfiguration> configurations_;
    std::vector<SessionDescription> locals_;
    std::vector<SessionDescription> remotes_;
    std::optional<SessionDescription> localOffer_;
    std::optional<SessionDescription> remoteOffer_;
    bool localSet_ = false;
    bool remoteSet_ = false;
    std::vector<IceCandidate> candidates_;
    std::vector<std::shared_ptr<FakeDataChannel>> channels_;
    std::vector<std::shared_ptr<FakeRtpSender>> senders_;
    std::vector<std::shared_ptr<FakeTrack>> remoteTracks_;
    std::optional<std::string> offerSdp_;
    std::optional<std::string> answerSdp_;
    std::vector<StatsReport> stats_;
    bool acceptConfiguration_ = true;
    PeerConnectionState state_ = PeerConnectionState::New;
    int closeCalls_ = 0;
    int statsCalls_ = 0;
    bool connected_ = false;
    std::weak_ptr<FakePeerConnection> peer_;

    std::function<void(const IceCandidate&)> onIce_;
    std::function<void(PeerConnectionState)> onState_;
    std::function<void(std::shared_ptr<MediaStreamTrack>, std::shared_ptr<MediaStream>)> onTrack_;
    std::function<void(std::shared_ptr<DataChannel>)> onChannel_;
};

}  // namespace lumora::rtc::fake
