#pragma once
// One WebRTC peer connection (W3C semantics: offer/answer, trickle ICE, tracks, data
// channels, statistics). All calls and callbacks are on the main thread; the engine
// changes threads before anything reaches a callback. Operations on a closed
// connection throw RtcError.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "rtc/data_channel.h"
#include "rtc/media_stream.h"
#include "rtc/rtp_sender.h"
#include "rtc/types.h"

namespace lumora::rtc {

class PeerConnection {
public:
    virtual ~PeerConnection() = default;

    virtual QCoro::Task<SessionDescription> createOffer() = 0;
    virtual QCoro::Task<SessionDescription> createAnswer() = 0;
    virtual QCoro::Task<void> setLocalDescription(SessionDescription description) = 0;
    virtual QCoro::Task<void> setRemoteDescription(SessionDescription description) = 0;
    virtual QCoro::Task<void> addIceCandidate(IceCandidate candidate) = 0;

    // Adds a send-only video (or audio) track; the sender drives its encoder.
    virtual std::shared_ptr<RtpSender> addTrack(std::shared_ptr<MediaStreamTrack> track,
                                                std::shared_ptr<MediaStream> stream) = 0;
    virtual std::vector<std::shared_ptr<RtpSender>> getSenders() const = 0;
    // Create before the first offer so the offer carries the application section.
    virtual std::shared_ptr<DataChannel> createDataChannel(const std::string& label,
                                                           DataChannelInit init = {}) = 0;
    // New ICE servers for any further gathering; false when the engine cannot apply them.
    virtual bool setConfiguration(RtcConfiguration configuration) = 0;
    virtual QCoro::Task<std::vector<StatsReport>> getStats() = 0;
    virtual PeerConnectionState connectionState() const = 0;
    // Idempotent; afterwards no callback fires.
    virtual void close() = 0;

    virtual void onIceCandidate(std::function<void(const IceCandidate&)> fn) = 0;
    virtual void onConnectionStateChange(std::function<void(PeerConnectionState)> fn) = 0;
    // A remote track arrived, with the stream it belongs to.
    virtual void onTrack(
        std::function<void(std::shared_ptr<MediaStreamTrack>, std::shared_ptr<MediaStream>)>
            fn) = 0;
    virtual void onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> fn) = 0;
};

}  // namespace lumora::rtc
