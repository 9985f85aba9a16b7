#pragma once
// A peer connection on webrtcbin: max-bundle, trickle ICE both ways, a send-only screen
// transceiver offering VP8, VP9, H.264 and H.265 with NACK/RTX, receive branches that
// decode remote video, and text data channels.
// Threads: webrtcbin's signals arrive on its own threads and are posted to the main
// thread; promises are awaited, never waited on. Every public method is main-thread only.
// ICE servers: webrtcbin has no ICE restart, so setConfiguration's TURN servers serve any
// further gathering only; an allocation already in use keeps its credentials, and the
// STUN server and transport policy cannot change once created.
// Local video is sent from the offering side (the encoder is picked from the answer's first
// codec); an answering connection receives. Candidates raised while a local description is
// being set reach onIceCandidate only after the caller's continuation has run.

#include <memory>
#include <mutex>
#include <vector>

#include "rtc/gst/bandwidth_estimate.h"
#include "rtc/gst/gst_data_channel.h"
#include "rtc/gst/gst_rtp_sender.h"
#include "rtc/gst/jitter_buffer_tuner.h"
#include "rtc/gst/main_thread_poster.h"
#include "rtc/gst/promise_waiter.h"
#include "rtc/gst/remote_video_track.h"
#include "rtc/gst/webrtc_api.h"
#include "rtc/peer_connection.h"

namespace lumora::rtc::gst {

class GstPeerConnection final : public PeerConnection {
public:
    // Throws RtcError for a configuration webrtcbin cannot use.
    static std::shared_ptr<GstPeerConnection> create(const RtcConfiguration& configuration);
    ~GstPeerConnection() override;

    QCoro::Task<SessionDescription> createOffer() override;
    QCoro::Task<SessionDescription> createAnswer() override;
    QCoro::Task<void> setLocalDescription(SessionDescription description) override;
    QCoro::Task<void> setRemoteDescription(SessionDescription description) override;
    QCoro::Task<void> addIceCandidate(IceCandidate candidate) override;
    std::shared_ptr<RtpSender> addTrack(std::shared_ptr<MediaStreamTrack> track,
                                        std::shared_ptr<MediaStream> stream) override;
    std::vector<std::shared_ptr<RtpSender>> getSenders() const override;
    std::shared_ptr<DataChannel> createDataChannel(const std::string& label,
                                                   DataChannelInit init) override;
    bool setConfiguration(RtcConfiguration configuration) override;
    QCoro::Task<std::vector<StatsReport>> getStats() override;
    // webrtcbin's own report in structureToJson form (what getStats translates).
    QCoro::Task<nlohmann::json> getNativeStats();
    PeerConnectionState connectionState() const override { return state_; }
    // The receive jitter buffer on a clean link in milliseconds (0: frames go on as soon as
    // they are decoded, always); set before negotiating. While packets are lost it grows.
    void setReceiveLatency(unsigned ms);
    // What the receive buffers wait for a missing packet now, at most.
    unsigned receiveLatency() const { return tuner_->longestLatency(); }
    void close() override;

    void onIceCandidate(std::function<void(const IceCandidate&)> fn) override {
        onIce_ = std::move(fn);
    }
    void onConnectionStateChange(std::function<void(PeerConnectionState)> fn) override {
        onState_ = std::move(fn);
    }
    void onTrack(
        std::function<void(std::shared_ptr<MediaStreamTrack>, std::shared_ptr<MediaStream>)> fn)
        override {
        onTrack_ = std::move(fn);
    }
    void onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> fn) override {
        onDataChannel_ = std::move(fn);
    }

private:
    GstPeerConnection();
    void throwIfClosed() const;
    QCoro::Task<StructurePtr> request(const char* signal, GstWebRTCSessionDescription* description);
    QCoro::Task<SessionDescription> create(const char* signal, const char* field, const char* type);
    QCoro::Task<void> setDescription(const char* signal, SessionDescription description,
                                     bool remote);
    void startSenders(const std::string& answerSdp);
    void addTurnServers(const RtcConfiguration& configuration);
    void onPadAdded(GstPad* pad);
    void setState(PeerConnectionState state);
    void deliverCandidate(IceCandidate candidate);

    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    std::vector<gulong> handlers_;
    MainThreadBinding binding_;
    PeerConnectionState state_ = PeerConnectionState::New;
    bool closed_ = false;
    // Candidates wait while a local description is being set, so the caller can send the
    // description (its continuation runs first) before any candidate that belongs to it.
    bool settingLocal_ = false;
    std::vector<IceCandidate> heldCandidates_;
    std::vector<std::string> localMids_;
    std::vector<std::string> remoteMids_;
    BandwidthEstimate bandwidth_;
    std::unique_ptr<JitterBufferTuner> tuner_;
    std::string remoteOffer_;  // the last offer set as remote description
    std::vector<std::shared_ptr<GstRtpSender>> senders_;
    std::vector<std::weak_ptr<PromiseWaiter>> waiters_;
    std::mutex remoteMutex_;  // receive branches are built on streaming threads
    std::vector<std::shared_ptr<RemoteVideoTrack>> remoteTracks_;

    std::function<void(const IceCandidate&)> onIce_;
    std::function<void(PeerConnectionState)> onState_;
    std::function<void(std::shared_ptr<MediaStreamTrack>, std::shared_ptr<MediaStream>)> onTrack_;
    std::function<void(std::shared_ptr<DataChannel>)> onDataChannel_;
};

}  // namespace lumora::rtc::gst
