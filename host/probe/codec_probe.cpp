/*
 * Streams a few synthetic frames between two local peer connections and turns the timings into a
 * score. probeCodec creates the connections, registers their callbacks with watch and hands both
 * to measure. That negotiates, trades ICE candidates until both ends report connected, pushes the
 * frames and then combines the sender's statistics with the receiver's decoder figures. The
 * callbacks only store what they see in LocalPeer, which measure polls between its sleeps. A score
 * of 0 stands for failure throughout.
 */
#include "host/probe/codec_probe.h"

#include <cstdio>
#include <vector>

#include <qcoro/qcorotimer.h>

#include "host/probe/probe_score.h"
#include "rtc/gst/gst_media_stream.h"
#include "rtc/gst/gst_peer_connection.h"
#include "rtc/gst/pushed_video_track.h"
#include "rtc/gst/remote_video_track.h"
#include "rtc/gst/sender_codecs.h"

namespace lumora::host {

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
constexpr int kFrames = 8;
constexpr auto kFramePeriod = 32ms;

// Flushes every line at once, because a process ended abruptly may lose what is still buffered.
void print(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// One end of the local connection. Closing it in the destructor ends its callbacks.
struct LocalPeer {
    std::shared_ptr<rtc::PeerConnection> pc;
    bool connected = false;
    std::vector<rtc::IceCandidate> pending;
    // Counts the candidates passed to the other end, for the time-out line only.
    std::size_t handedOver = 0;
    std::shared_ptr<rtc::gst::RemoteVideoTrack> remoteTrack;

    LocalPeer() = default;
    // The callbacks capture this, so the object must stay at one address.
    LocalPeer(const LocalPeer&) = delete;
    LocalPeer& operator=(const LocalPeer&) = delete;
    ~LocalPeer() {
        // pc is still null when creating this connection, or the one before it, threw.
        if (pc)
            pc->close();
    }

    // Must run before negotiation starts, or early candidates and the remote track would be
    // missed.
    void watch() {
        pc->onConnectionStateChange([this](rtc::PeerConnectionState s) {
            connected = s == rtc::PeerConnectionState::Connected;
        });
        pc->onIceCandidate([this](const rtc::IceCandidate& c) {
            // An empty candidate string marks the end of gathering and is not passed on.
            if (!c.candidate.empty())
                pending.push_back(c);
        });
        pc->onTrack([this](const std::shared_ptr<rtc::MediaStreamTrack>& track, auto) {
            if (!remoteTrack && track->kind() == "video")
                remoteTrack = std::dynamic_pointer_cast<rtc::gst::RemoteVideoTrack>(track);
        });
    }
};

QCoro::Task<void> handOver(LocalPeer& from, LocalPeer& to) {
    // The list is taken out before the first co_await: a candidate arriving during the wait goes
    // into pending, and would otherwise change the vector being looped over. It is sent in the
    // next round.
    auto candidates = std::move(from.pending);
    from.pending.clear();
    from.handedOver += candidates.size();
    for (auto& c : candidates) co_await to.pc->addIceCandidate(std::move(c));
}

// A frame of neutral grey chroma with a comb of dark rows and dots that moves 4 rows a
// frame, so every frame differs from the one before.
class TestFrame {
public:
    // I420 needs 960 * 540 * 3 / 2 = 777600 bytes. The chroma keeps the value 128, since frame()
    // rewrites the luma rows alone.
    TestFrame() : data_(kWidth * kHeight * 3 / 2, 128) {}
    // With k = 0 rows 0, 32 and 64 are dark, with k = 1 rows 28 and 60. The returned planes point
    // into data_, so the next call overwrites them and they must not outlive this object.
    rtc::I420Frame frame(int k) {
        for (int r = 0; r < kHeight; ++r) {
            std::uint8_t* row = data_.data() + std::ptrdiff_t{r} * kWidth;
            const int phase = (4 * k + r) % 32;
            std::fill(row, row + kWidth, phase == 0 ? 40 : 232);
            if (phase < 12) {
                for (int c = 0; c < kWidth; c += 16) row[c] = 24;
            }
        }
        rtc::I420Frame f;
        f.width = kWidth;
        f.height = kHeight;
        f.y = data_.data();
        f.u = f.y + std::ptrdiff_t{kWidth} * kHeight;
        f.v = f.u + kWidth * kHeight / 4;
        f.strideY = kWidth;
        f.strideU = f.strideV = kWidth / 2;
        return f;
    }

private:
    std::vector<std::uint8_t> data_;
};

double msBetween(ProbeClock::time_point from, ProbeClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The sender's statistics: frames and encode time, the codec used and its encoder.
struct SenderFigures {
    unsigned encoded = 0;
    double encodeMs = 0;
    std::string mimeType;
    std::string encoderImplementation;
};

// The figures are spread over several reports, so each field is taken from whichever report has
// it, the last one winning. A missing field stays zero or empty; without a MIME type the candidate
// later counts as not matched.
SenderFigures senderFigures(const std::vector<rtc::StatsReport>& reports) {
    SenderFigures f;
    for (const auto& r : reports) {
        if (r.type != "codec" && r.type != "outbound-rtp")
            continue;
        const auto& v = r.values;
        if (v.contains("framesEncoded") && v["framesEncoded"].is_number())
            f.encoded = v["framesEncoded"].get<unsigned>();
        if (v.contains("totalEncodeTime") && v["totalEncodeTime"].is_number())
            f.encodeMs = v["totalEncodeTime"].get<double>() * 1000.0;
        if (v.contains("mimeType") && v["mimeType"].is_string())
            f.mimeType = v["mimeType"].get<std::string>();
        if (v.contains("encoderImplementation") && v["encoderImplementation"].is_string())
            f.encoderImplementation = v["encoderImplementation"].get<std::string>();
    }
    return f;
}

// Returns 0 when the codec cannot be offered, the descriptions are empty, the connection times out
// or the CPU time cannot be read. Exceptions from the negotiation pass through to probeCodec.
QCoro::Task<double> measure(LocalPeer& sender, LocalPeer& receiver, const ProbeCandidate& candidate,
                            ProbeClock::time_point deadline,
                            const std::function<double()>& cpuTimeMs) {
    const auto codecs = rtc::gst::senderCodecs(candidate.mimeType);
    auto track = rtc::gst::PushedVideoTrack::create(kWidth, kHeight, 60);
    auto stream = std::make_shared<rtc::gst::GstMediaStream>(
        "local", std::vector<std::shared_ptr<rtc::MediaStreamTrack>>{track});
    auto rtpSender =
        std::dynamic_pointer_cast<rtc::gst::GstRtpSender>(sender.pc->addTrack(track, stream));
    if (!rtpSender || !rtc::gst::offerOnly(*rtpSender, codecs))
        co_return 0.0;

    // The offer must be set on both ends before the receiver can answer it.
    auto offer = co_await sender.pc->createOffer();
    co_await sender.pc->setLocalDescription(offer);
    co_await receiver.pc->setRemoteDescription(offer);
    auto answer = co_await receiver.pc->createAnswer();
    co_await receiver.pc->setLocalDescription(answer);
    co_await sender.pc->setRemoteDescription(answer);
    if (offer.sdp.empty() || answer.sdp.empty())
        co_return 0.0;

    // Each sleep gives the event loop time to deliver the callbacks that set connected and fill
    // pending.
    while (!(sender.connected && receiver.connected)) {
        if (ProbeClock::now() >= deadline) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "probe %s local connection timeout candidates=%zu/%zu\n",
                          candidate.mimeType.c_str(), sender.handedOver, receiver.handedOver);
            print(line);
            co_return 0.0;
        }
        co_await handOver(sender, receiver);
        co_await handOver(receiver, sender);
        co_await QCoro::sleepFor(3ms);
    }

    // The baselines are taken after connecting, so negotiation does not count against the codec.
    const double cpuBefore = cpuTimeMs();
    const auto start = ProbeClock::now();
    // The engine stamps arriving frames on GLib's monotonic clock.
    const gint64 startUs = g_get_monotonic_time();
    TestFrame frame;
    for (int k = 0; k < kFrames && ProbeClock::now() < deadline; ++k) {
        track->push(frame.frame(k));
        // Waits for fixed points counted from start, so a slow push does not delay later frames.
        // The eighth frame goes out at 224 ms and the loop ends at 256 ms, which leaves that frame
        // one period to pass through.
        co_await QCoro::sleepUntil(start + kFramePeriod * (k + 1));
    }
    rtc::gst::DecoderFigures received;
    if (receiver.remoteTrack)
        received = receiver.remoteTrack->figures();
    const double cpuAfter = cpuTimeMs();
    const auto end = ProbeClock::now();
    // A negative CPU time counts as a failed reading.
    if (cpuBefore < 0 || cpuAfter < 0)
        co_return 0.0;

    SenderFigures sent;
    try {
        // Asked for after the end time is taken, so the query adds nothing to the measured
        // figures.
        sent = senderFigures(co_await sender.pc->getStats());
    } catch (const rtc::RtcError&) {
        sent = {};  // counts as not matched
    }
    CodecMeasurement m;
    m.mimeType = candidate.mimeType;
    m.actualMimeType = sent.mimeType;
    // A hardware-only candidate counts only when the hardware encoder did the work.
    m.matched = !sent.mimeType.empty() && sent.mimeType == candidate.mimeType &&
                (!candidate.hardwareOnly ||
                 sent.encoderImplementation.find("WMF_H265") != std::string::npos);
    m.encoded = sent.encoded;
    m.decoded = static_cast<int>(received.framesDecoded);
    m.cpuMs = cpuAfter - cpuBefore;
    m.encodeMs = sent.encodeMs;
    m.elapsedMs = msBetween(start, end);
    m.firstMs = received.framesDecoded > 0
                    ? static_cast<double>(received.firstFrameUs - startUs) / 1000.0
                    : m.elapsedMs;
    print(probeResultLine(m));
    co_return probeScore(m);
}

}  // namespace

QCoro::Task<ProbeOutcome> probeCodec(rtc::Engine& engine, const ProbeCandidate& candidate,
                                     ProbeClock::time_point deadline,
                                     std::function<double()> cpuTimeMs) {
    // Without an encoder this is an ordinary failure, not engineFailed, so the schedule moves on
    // to the next candidate.
    if (rtc::gst::senderCodecs(candidate.mimeType).empty())
        co_return ProbeOutcome{};
    LocalPeer sender;
    LocalPeer receiver;
    // No ICE servers: host candidates only, and nothing to wait for beyond this machine.
    const rtc::RtcConfiguration local;
    try {
        sender.pc = co_await engine.createPeerConnection(local);
        receiver.pc = co_await engine.createPeerConnection(local);
    } catch (const std::exception&) {
        // engineFailed makes runProbeSchedule stop instead of trying further codecs.
        co_return ProbeOutcome{.score = 0, .engineFailed = true};
    }
    for (LocalPeer* end : {&sender, &receiver}) {
        end->watch();
        // Frames are shown as soon as they are decoded: the first-frame time measures the
        // pipeline, not a jitter buffer.
        if (auto gst = std::dynamic_pointer_cast<rtc::gst::GstPeerConnection>(end->pc))
            gst->setReceiveLatency(0);
    }
    double score = 0;
    try {
        score = co_await measure(sender, receiver, candidate, deadline, cpuTimeMs);
    } catch (const std::exception&) {
        score = 0;  // not negotiated or not measured: no line
    }
    co_return ProbeOutcome{.score = score};
}

}  // namespace lumora::host
