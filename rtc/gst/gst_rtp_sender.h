#pragma once
// Sends one local video track into a peer connection: appsrc -> rate limiter -> scaler ->
// encoder -> payloader -> webrtcbin. The encoder is chosen once the answer names the codec;
// parameters act on those live elements and are read back from them, except maxBitrate: as
// in libwebrtc it is a ceiling, and the encoder aims at a share of the bandwidth estimate
// below it.

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include <gst/gst.h>

#include "rtc/gst/local_video_track.h"
#include "rtc/gst/video_codec_table.h"
#include "rtc/rtp_sender.h"

namespace lumora::rtc::gst {

// Figures the pipeline knows about what was encoded (webrtcbin does not report them).
struct EncoderFigures {
    std::int64_t framesEncoded = 0;
    double totalEncodeTimeS = 0;
    double framesPerSecond = 0;  // frames out of the encoder over the last second
    int frameWidth = 0;
    int frameHeight = 0;
    std::string encoderImplementation;  // the encoder element's factory name
    std::string mimeType;
    int targetBitrate = 0;  // bit/s the encoder runs at now
};

class GstRtpSender final : public RtpSender {
public:
    static constexpr int kDefaultBitrate = 2'000'000;
    // The estimate counts what crosses the wire; the encoder's rate leaves out the packet
    // headers, NACK retransmissions and a frame burst's overshoot. Google's congestion
    // control backs off to the same share of what arrives.
    static constexpr double kEstimateShare = 0.85;
    // A still picture stays readable; a lower maxBitrate still wins.
    static constexpr int kMinTargetBitrate = 100'000;

    // Main thread. sinkPad: the webrtcbin request pad this sender feeds (a reference is taken).
    GstRtpSender(std::shared_ptr<LocalVideoTrack> track, GstElement* pipeline, GstPad* sinkPad);
    ~GstRtpSender() override;

    std::shared_ptr<MediaStreamTrack> track() const override { return track_; }
    RtpParameters parameters() const override;
    QCoro::Task<bool> setParameters(RtpParameters parameters) override;

    // Main thread: builds the encoder branch for the negotiated codec and starts feeding it.
    // False when it cannot be built. Only the first call has an effect.
    bool startSending(const VideoCodecEntry& codec, int payloadType);
    bool sending() const { return encoder_ != nullptr; }
    GstPad* sinkPad() const { return sinkPad_; }
    EncoderFigures figures() const;
    // Main thread: the connection's latest available-bitrate estimate (bit/s); the encoder
    // follows it from now on.
    void followEstimate(double availableBps);
    // Main thread: stops feeding; the elements go with the pipeline.
    void stop();

private:
    void push(GstSample* sample);
    void watchEncoder();
    int targetBitrate(std::optional<int> maxBitrate) const;
    bool applyBitrate(int bitrate);
    bool applyFramerate(std::optional<double> framerate);
    bool applyScale(std::optional<double> scale);

    std::shared_ptr<LocalVideoTrack> track_;
    GstElement* pipeline_;
    GstPad* sinkPad_;
    const VideoCodecEntry* codec_ = nullptr;
    GstElement* appsrc_ = nullptr;
    GstElement* rate_ = nullptr;
    GstElement* scaleCaps_ = nullptr;
    GstElement* encoder_ = nullptr;
    int subscription_ = 0;
    bool stopped_ = false;
    std::string degradationPreference_ = "balanced";
    std::optional<double> scale_;
    std::optional<int> maxBitrate_;
    std::optional<double> estimate_;
    std::atomic<bool> active_ = true;
    std::atomic<int> sourceWidth_ = 0;
    std::atomic<int> sourceHeight_ = 0;

    mutable std::mutex figuresMutex_;
    EncoderFigures figures_;
    std::map<GstClockTime, gint64> encodeStarts_;
    std::deque<gint64> encodedTimes_;
};

}  // namespace lumora::rtc::gst
