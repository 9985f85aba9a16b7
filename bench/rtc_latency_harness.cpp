// Glass-to-glass latency and CPU of our GStreamer engine on loopback, next to Chromium to
// Chromium measured in the same run: 1920x1080 at 15 frames/s, VP8 and H.264.
//
//   rtc_latency_harness [--warmup-ms 2000] [--measure-ms 5000] [--rounds N] [--page FILE]
//   [--no-chromium] [--link-kbps N] [--link-loss PCT]
//
// With --link-kbps or --link-loss both sides, ours and Chromium's, reach each other only
// through coturn behind the test tree's lossy link, impaired that way from the start; our
// sender then adapts with the device's screen sender, as in a session. Freezes are counted
// as browsers count them: a frame later than three times the window's mean frame interval
// and more than 150 ms past it.
//
// Every frame carries its capture time: two rows of 32 black/white 48-pixel blocks at the top
// left (a 32-bit millisecond counter and its complement, so a misread is dropped, never
// counted). The receiver reads it back from the frame it is handed for display and takes the
// difference to its own clock (CLOCK_MONOTONIC across our processes; performance.now() in
// the one Chromium page that both draws and reads).
//
// Each side runs in its own process tree so its CPU can be read alone: our engine as this
// program again ("--role send|recv"), talking through its stdio; Chromium as two headless
// browsers, each with its own empty profile, talking through a WebSocket server here. The
// harness only relays offer, answer and candidates, and reads utime+stime of each side's
// whole process tree from /proc when the receiver opens and closes its measuring window.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <dirent.h>
#include <strings.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/device/screen_sender.h"
#include "core/detached.h"
#include "core/log.h"
#include "core/system_clock.h"
#include "rtc/gst/gst_engine.h"
#include "tests/testkit/lossy_link.h"
#include "tests/testkit/turn_relay.h"

using nlohmann::json;

namespace {

// The picture, the same in bench/web/baseline.html: grey bars, a white square moving right
// by 24 pixels a frame (a window being dragged), and the stamp.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 15;
constexpr int kBlock = 48;
constexpr int kBits = 32;
constexpr int kBars = 8;
constexpr int kSquare = 320;
constexpr int kSquareTop = 400;
constexpr int kSquareStep = 24;

std::uint32_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

// Studio-range luma of the page's grey level g (0..255), so both pictures match.
std::uint8_t lumaOf(int g) {
    return static_cast<std::uint8_t>(16 + g * 219 / 255);
}

void fillRect(std::uint8_t* plane, int stride, int x, int y, int w, int h, std::uint8_t value) {
    for (int row = y; row < y + h; ++row) std::memset(plane + row * stride + x, value, w);
}

}  // namespace

// ---- The stamping element: draws the picture and the capture time into each I420 frame ----

struct BenchStamp {
    GstVideoFilter parent;
    std::uint32_t frame;
};
struct BenchStampClass {
    GstVideoFilterClass parentClass;
};

G_DEFINE_TYPE(BenchStamp, bench_stamp, GST_TYPE_VIDEO_FILTER)

static GstFlowReturn benchStampDraw(GstVideoFilter* filter, GstVideoFrame* frame) {
    auto* self = reinterpret_cast<BenchStamp*>(filter);
    const int w = GST_VIDEO_FRAME_WIDTH(frame);
    const int h = GST_VIDEO_FRAME_HEIGHT(frame);
    if (w != kWidth || h != kHeight)
        return GST_FLOW_NOT_NEGOTIATED;
    auto* y = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
    const int sy = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
    for (int p = 1; p <= 2; ++p) {
        fillRect(static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, p)),
                 GST_VIDEO_FRAME_PLANE_STRIDE(frame, p), 0, 0, w / 2, h / 2, 128);
    }
    for (int i = 0; i < kBars; ++i)
        fillRect(y, sy, i * (w / kBars), 0, w / kBars, h, lumaOf(i * 32));
    const int x = static_cast<int>((self->frame * kSquareStep) % (kWidth - kSquare));
    fillRect(y, sy, x, kSquareTop, kSquare, kSquare, lumaOf(255));
    ++self->frame;
    // Stamped last, as close to handing the frame on as possible.
    const std::uint32_t now = monotonicMs();
    for (int i = 0; i < kBits; ++i) {
        const bool one = (now >> (kBits - 1 - i)) & 1u;
        fillRect(y, sy, i * kBlock, 0, kBlock, kBlock, lumaOf(one ? 255 : 0));
        fillRect(y, sy, i * kBlock, kBlock, kBlock, kBlock, lumaOf(one ? 0 : 255));
    }
    return GST_FLOW_OK;
}

static void bench_stamp_class_init(BenchStampClass* klass) {
    auto* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Benchmark stamp", "Filter/Video",
                                          "Draws a test picture carrying its capture time",
                                          "Lumora");
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=I420");
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);
    GST_VIDEO_FILTER_CLASS(klass)->transform_frame_ip = benchStampDraw;
}

static void bench_stamp_init(BenchStamp* self) {
    self->frame = 0;
}

namespace {

// The stamp from the two block rows; bitAt(column, row) tells whether a block is white.
// Nothing when the rows disagree, so a misread frame is dropped rather than counted.
template <typename BitAt>
std::optional<std::uint32_t> decodeStamp(BitAt bitAt) {
    std::uint32_t value = 0;
    std::uint32_t complement = 0;
    for (int i = 0; i < kBits; ++i) {
        value = (value << 1) | (bitAt(i, 0) ? 1u : 0u);
        complement = (complement << 1) | (bitAt(i, 1) ? 1u : 0u);
    }
    if (value != ~complement)
        return std::nullopt;
    return value;
}

// The stamp read back from a displayed frame (any size: positions scale).
std::optional<std::uint32_t> readStamp(const QImage& image) {
    if (image.isNull())
        return std::nullopt;
    const double fx = double(image.width()) / kWidth;
    const double fy = double(image.height()) / kHeight;
    return decodeStamp([&](int column, int row) {
        const int cx = int((column * kBlock + kBlock / 2) * fx);
        const int cy = int((row * kBlock + kBlock / 2) * fy);
        int sum = 0;
        for (int dy = -4; dy <= 4; dy += 2)
            for (int dx = -4; dx <= 4; dx += 2) sum += qGray(image.pixel(cx + dx, cy + dy));
        return sum / 25 > 128;
    });
}

// The m=video line of an SDP: where it is, "m=video <port> <proto>", its payload types.
struct VideoLine {
    std::size_t begin = std::string::npos;
    std::size_t end = std::string::npos;
    std::string head;
    std::vector<std::string> payloads;
};

VideoLine videoLine(const std::string& sdp) {
    VideoLine v;
    v.begin = sdp.find("m=video ");
    if (v.begin == std::string::npos)
        return v;
    v.end = sdp.find_first_of("\r\n", v.begin);
    std::istringstream words(sdp.substr(v.begin, v.end - v.begin));
    std::string media, port, proto, pt;
    words >> media >> port >> proto;
    v.head = media + " " + port + " " + proto;
    while (words >> pt) v.payloads.push_back(pt);
    return v;
}

// The payload type an rtpmap line gives `encoding` ("" if none).
std::string payloadOf(const std::string& sdp, const std::string& encoding) {
    const std::string rtpmap = "a=rtpmap:";
    for (std::size_t at = sdp.find(rtpmap); at != std::string::npos;
         at = sdp.find(rtpmap, at + 1)) {
        const std::size_t space = sdp.find(' ', at);
        if (space == std::string::npos)
            break;
        if (strncasecmp(sdp.c_str() + space + 1, (encoding + "/").c_str(), encoding.size() + 1) ==
            0)
            return sdp.substr(at + rtpmap.size(), space - at - rtpmap.size());
    }
    return "";
}

// Moves the offer's payload type of `encoding` to the front of its m=video line, the way an
// answerer states its preference; unchanged when the offer lacks the codec.
std::string preferCodec(std::string sdp, const std::string& encoding) {
    const std::string pt = payloadOf(sdp, encoding);
    VideoLine v = videoLine(sdp);
    const auto hit = std::find(v.payloads.begin(), v.payloads.end(), pt);
    if (pt.empty() || hit == v.payloads.end())
        return sdp;
    std::rotate(v.payloads.begin(), hit, hit + 1);
    std::string line = v.head;
    for (const auto& p : v.payloads) line += " " + p;
    return sdp.replace(v.begin, v.end - v.begin, line);
}

// The encoding an answer settles on: the one its m=video line names first ("" if none).
std::string answeredCodec(const std::string& sdp) {
    const VideoLine v = videoLine(sdp);
    if (v.payloads.empty())
        return "";
    const std::string rtpmap = "a=rtpmap:" + v.payloads.front() + " ";
    const std::size_t at = sdp.find(rtpmap);
    if (at == std::string::npos)
        return "";
    const std::size_t name = at + rtpmap.size();
    return sdp.substr(name, sdp.find('/', name) - name);
}

// ---- One side of our engine, in its own process ----

void sendLine(const json& message) {
    const std::string line = "@@" + message.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// On the sender: how long a stamped frame takes from the stamping element to the hand-over
// to the encoder, read from the I420 luma the engine's per-frame hook sees.
class CaptureDelay final : public lumora::rtc::FrameProcessor {
public:
    bool process(const lumora::rtc::I420Frame& frame) override {
        const std::uint32_t now = monotonicMs();
        if (frame.width != kWidth || frame.height != kHeight || !measuring_)
            return true;
        const auto stamp = decodeStamp([&](int column, int row) {
            const std::uint8_t* p = frame.y + (row * kBlock + kBlock / 2) * frame.strideY +
                                    column * kBlock + kBlock / 2;
            return *p > 128;
        });
        if (stamp) {
            std::lock_guard lock(mutex_);
            delays_.push_back(static_cast<std::int32_t>(now - *stamp));
        }
        return true;
    }
    void startMeasuring() { measuring_ = true; }
    std::vector<int> delays() {
        std::lock_guard lock(mutex_);
        return delays_;
    }

private:
    std::atomic<bool> measuring_ = false;
    std::mutex mutex_;
    std::vector<int> delays_;
};

class Peer {
public:
    Peer(bool sending, std::string codec, int warmupMs, int measureMs,
         lumora::rtc::RtcConfiguration configuration)
        : sending_(sending),
          codec_(std::move(codec)),
          warmupMs_(warmupMs),
          measureMs_(measureMs),
          configuration_(std::move(configuration)) {}

    QCoro::Task<void> start() {
        // A named configuration: GCC 12 destroys a braced temporary argument of a coroutine twice.
        lumora::rtc::RtcConfiguration configuration = configuration_;
        pc_ = co_await engine_.createPeerConnection(configuration);
        pc_->onIceCandidate([](const lumora::rtc::IceCandidate& c) {
            if (c.candidate.empty())
                return;
            sendLine({{"type", "candidate"},
                      {"candidate", c.candidate},
                      {"sdpMid", c.sdpMid ? json(*c.sdpMid) : json()},
                      {"sdpMLineIndex", c.sdpMLineIndex ? json(*c.sdpMLineIndex) : json()}});
        });
        if (!sending_) {
            renderer_ = engine_.createRenderer();
            co_await renderer_->initialize();
            renderer_->onFrame([this] { onFrame(); });
            pc_->onTrack([this](auto, std::shared_ptr<lumora::rtc::MediaStream> stream) {
                renderer_->setSource(stream);
            });
            co_return;
        }
        gst_element_register(nullptr, "lumorabenchstamp", GST_RANK_NONE, bench_stamp_get_type());
        track_ = engine_.createSourceTrack(
            "videotestsrc is-live=true pattern=black ! video/x-raw,format=I420,width=" +
                std::to_string(kWidth) + ",height=" + std::to_string(kHeight) +
                ",framerate=" + std::to_string(kFps) + "/1 ! lumorabenchstamp",
            kFps);
        engine_.setFrameProcessor(track_->id(), captureDelay_);
        pc_->addTrack(track_, nullptr);
        auto offer = co_await pc_->createOffer();
        co_await pc_->setLocalDescription(offer);
        sendLine({{"type", "offer"}, {"sdp", preferCodec(offer.sdp, codec_)}});
    }

    QCoro::Task<void> handle(json message) {
        const std::string type = message.value("type", "");
        if (type == "start") {
            captureDelay_->startMeasuring();
        } else if (type == "report") {
            std::string encoder;
            for (const auto& r : co_await pc_->getStats()) {
                if (r.type == "outbound-rtp")
                    encoder = r.values.value("encoderImplementation", "");
            }
            sendLine(
                {{"type", "capture"}, {"delays", captureDelay_->delays()}, {"encoder", encoder}});
        } else if (type == "offer" || type == "answer") {
            lumora::rtc::SessionDescription description{type, message.value("sdp", "")};
            co_await pc_->setRemoteDescription(description);
            if (type == "offer") {
                auto answer = co_await pc_->createAnswer();
                co_await pc_->setLocalDescription(answer);
                sendLine({{"type", "answer"}, {"sdp", answer.sdp}});
            }
            remoteSet_ = true;
            // Through an impaired link the sender adapts as the device does in a session.
            if (type == "answer" && !configuration_.iceServers.empty()) {
                screenSender_ = std::make_unique<lumora::device::ScreenSender>(clock_, pc_);
                screenSender_->start();
            }
            for (auto& c : pending_) co_await pc_->addIceCandidate(c);
            pending_.clear();
        } else if (type == "candidate") {
            lumora::rtc::IceCandidate c;
            c.candidate = message.value("candidate", "");
            if (message["sdpMid"].is_string())
                c.sdpMid = message["sdpMid"].get<std::string>();
            if (message["sdpMLineIndex"].is_number())
                c.sdpMLineIndex = message["sdpMLineIndex"].get<int>();
            // A candidate may overtake the description it belongs to while that is applied.
            if (remoteSet_)
                co_await pc_->addIceCandidate(c);
            else
                pending_.push_back(c);
        }
    }

    void close() {
        if (screenSender_)
            screenSender_->stop();
        if (track_)
            track_->stop();
        if (renderer_)
            renderer_->release();
        if (pc_)
            pc_->close();
    }

private:
    void onFrame() {
        const QImage image = renderer_->latestFrame();
        const std::uint32_t now = monotonicMs();
        const auto stamp = readStamp(image);
        if (!stamp || (last_ && *stamp == *last_))
            return;
        last_ = stamp;
        const auto latency = static_cast<std::int32_t>(now - *stamp);
        if (latency < 0 || latency > 10000)
            return;  // a misread that happens to pass the check
        if (!firstAt_)
            firstAt_ = now;
        if (!measuring_ && now - *firstAt_ >= std::uint32_t(warmupMs_)) {
            measuring_ = true;
            startAt_ = now;
            sendLine({{"type", "start"}});
            return;
        }
        if (!measuring_ || finished_)
            return;
        latencies_.push_back(latency);
        arrivals_.push_back(int(now - startAt_));
        if (now - startAt_ >= std::uint32_t(measureMs_)) {
            finished_ = true;
            sendLine({{"type", "result"},
                      {"latencies", latencies_},
                      {"arrivals", arrivals_},
                      {"seconds", (now - startAt_) / 1000.0},
                      {"width", image.width()},
                      {"height", image.height()}});
        }
    }

    bool sending_;
    std::string codec_;
    int warmupMs_;
    int measureMs_;
    lumora::rtc::RtcConfiguration configuration_;
    lumora::core::SystemClock clock_;
    lumora::rtc::gst::GstEngine engine_;
    std::shared_ptr<lumora::rtc::PeerConnection> pc_;
    std::shared_ptr<lumora::rtc::gst::VideoSourceTrack> track_;
    std::shared_ptr<CaptureDelay> captureDelay_ = std::make_shared<CaptureDelay>();
    std::unique_ptr<lumora::rtc::VideoRenderer> renderer_;
    bool remoteSet_ = false;
    std::vector<lumora::rtc::IceCandidate> pending_;
    std::optional<std::uint32_t> last_;
    std::optional<std::uint32_t> firstAt_;
    std::uint32_t startAt_ = 0;
    bool measuring_ = false;
    bool finished_ = false;
    std::vector<int> latencies_;
    std::vector<int> arrivals_;
    std::unique_ptr<lumora::device::ScreenSender> screenSender_;
};

int runPeer(QCoreApplication& app, bool sending, const std::string& codec, int warmupMs,
            int measureMs, lumora::rtc::RtcConfiguration configuration) {
    // Our engine's log lines stay on standard error; standard output is the signalling line.
    Peer peer(sending, codec, warmupMs, measureMs, std::move(configuration));
    lumora::core::startDetached(peer.start(), "bench peer start");
    std::string buffered;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[65536];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {  // the harness is done with us
            input.setEnabled(false);
            peer.close();
            app.quit();
            return;
        }
        buffered.append(chunk, std::size_t(n));
        for (std::size_t nl; (nl = buffered.find('\n')) != std::string::npos;) {
            const std::string line = buffered.substr(0, nl);
            buffered.erase(0, nl + 1);
            auto message = json::parse(line, nullptr, false);
            if (!message.is_discarded())
                lumora::core::startDetached(peer.handle(std::move(message)), "bench peer signal");
        }
    });
    return app.exec();
}

// ---- The harness ----

// utime+stime in seconds of pid and all its descendants, from /proc.
double treeCpuSeconds(qint64 root) {
    std::map<long, long> parent;
    std::map<long, double> cpu;
    const double tick = double(sysconf(_SC_CLK_TCK));
    DIR* dir = opendir("/proc");
    if (!dir)
        return 0;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        FILE* f = std::fopen(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), "r");
        if (!f)
            continue;
        char text[2048];
        const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = '\0';
        // The command name may hold spaces and parentheses: fields follow the last ')'.
        const char* rest = std::strrchr(text, ')');
        if (!rest)
            continue;
        char state = 0;
        long ppid = 0;
        unsigned long utime = 0;
        unsigned long stime = 0;
        if (std::sscanf(rest + 2, "%c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state,
                        &ppid, &utime, &stime) != 4)
            continue;
        parent[pid] = ppid;
        cpu[pid] = double(utime + stime) / tick;
    }
    closedir(dir);
    double total = 0;
    for (const auto& [pid, seconds] : cpu) {
        for (long p = pid; p > 0; p = parent.count(p) ? parent[p] : 0) {
            if (p == root) {
                total += seconds;
                break;
            }
        }
    }
    return total;
}

struct Outcome {
    std::string error;
    std::vector<double> latencies;
    std::vector<double> captureDelays;  // stamp to encoder input; our engine only
    std::string encoder;                // the sender's encoderImplementation
    double seconds = 0;
    double cpuSend = 0;  // CPU seconds over the window
    double cpuRecv = 0;
    int width = 0;
    int height = 0;
    int freezes = 0;
};

// Frames later than max(3 x mean interval, mean + 150 ms) after the one before.
int countFreezes(const std::vector<double>& arrivals) {
    if (arrivals.size() < 2)
        return 0;
    const double mean = (arrivals.back() - arrivals.front()) / double(arrivals.size() - 1);
    int freezes = 0;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        if (arrivals[i] - arrivals[i - 1] > std::max(3 * mean, mean + 150))
            ++freezes;
    }
    return freezes;
}

Outcome failed(std::string error) {
    Outcome o;
    o.error = std::move(error);
    return o;
}

// One side as the harness sees it: where its messages go (queued until it is reachable)
// and the root of its process tree.
struct Side {
    std::function<void(const std::string&)> write;
    std::vector<std::string> queued;
    qint64 pid = 0;
    void deliver(const json& message) {
        if (write)
            write(message.dump());
        else
            queued.push_back(message.dump());
    }
    void attach(std::function<void(const std::string&)> fn) {
        write = std::move(fn);
        for (auto& m : queued) write(m);
        queued.clear();
    }
};

// Relays signalling between the sides and reads the CPU figures at the window's ends.
struct Session {
    std::string codec;  // what the run is meant to measure
    bool haveResult = false;
    Side send;
    Side recv;
    Outcome outcome;
    bool done = false;
    double sendAtStart = 0;
    double recvAtStart = 0;
    std::function<void()> onDone;
    // Called once the answer has passed: the link turns bad only after ICE got through.
    std::function<void()> onAnswer;

    void finish(std::string error = {}) {
        if (done)
            return;
        done = true;
        outcome.error = std::move(error);
        if (onDone)
            onDone();
    }
    void fromSide(bool fromSender, const json& m) {
        const std::string type = m.value("type", "");
        if (type == "offer" || type == "answer" || type == "candidate") {
            // A run that silently fell back to another codec would measure the wrong thing.
            if (type == "answer") {
                const std::string answered = answeredCodec(m.value("sdp", ""));
                if (strcasecmp(answered.c_str(), codec.c_str()) != 0)
                    return finish("answer chose " + answered);
                if (onAnswer)
                    onAnswer();
            }
            (fromSender ? recv : send).deliver(m);
        } else if (type == "error") {
            finish((fromSender ? "sender: " : "receiver: ") + m.value("message", std::string("?")));
        } else if (type == "start" && !fromSender) {
            sendAtStart = treeCpuSeconds(send.pid);
            recvAtStart = treeCpuSeconds(recv.pid);
            send.deliver(m);
        } else if (type == "result" && !fromSender) {
            outcome.cpuSend = treeCpuSeconds(send.pid) - sendAtStart;
            outcome.cpuRecv = treeCpuSeconds(recv.pid) - recvAtStart;
            for (const auto& v : m["latencies"]) outcome.latencies.push_back(v.get<double>());
            std::vector<double> arrivals;
            for (const auto& v : m["arrivals"]) arrivals.push_back(v.get<double>());
            outcome.freezes = countFreezes(arrivals);
            outcome.seconds = m.value("seconds", 0.0);
            outcome.width = m.value("width", 0);
            outcome.height = m.value("height", 0);
            haveResult = true;
            send.deliver({{"type", "report"}});
        } else if (type == "capture" && fromSender && haveResult) {
            for (const auto& v : m["delays"]) outcome.captureDelays.push_back(v.get<double>());
            outcome.encoder = m.value("encoder", "");
            finish();
        }
    }
};

void runUntilDone(Session& session, int timeoutMs) {
    QEventLoop loop;
    session.onDone = [&] { loop.quit(); };
    QTimer::singleShot(timeoutMs, &loop, [&] { session.finish("no result in time"); });
    if (!session.done)
        loop.exec();
}

void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.closeWriteChannel();
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

// A line-reading hookup of a child's standard output to the session.
void readSignalLines(QProcess& process, Session& session, bool fromSender) {
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [&process, &session, fromSender] {
                         while (process.canReadLine()) {
                             const QByteArray line = process.readLine().trimmed();
                             if (!line.startsWith("@@"))
                                 continue;
                             auto m = json::parse(line.mid(2).toStdString(), nullptr, false);
                             if (!m.is_discarded())
                                 session.fromSide(fromSender, m);
                         }
                     });
    QObject::connect(&process, &QProcess::finished, &process, [&session, fromSender](int code) {
        session.finish(std::string(fromSender ? "sender" : "receiver") + " exited with " +
                       std::to_string(code));
    });
}

// The TURN server both sides must use, when the run goes through the lossy link.
struct RelayAccess {
    std::string uri;
    std::string user;
    std::string credential;
};

Outcome runLumora(const QString& self, const std::string& codec, int warmupMs, int measureMs,
                  const std::optional<RelayAccess>& relay, const std::function<void()>& onAnswer) {
    Session session;
    session.codec = codec;
    session.onAnswer = onAnswer;
    QProcess sender;
    QProcess receiver;
    for (auto* p : {&sender, &receiver}) p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    readSignalLines(sender, session, true);
    readSignalLines(receiver, session, false);
    QStringList common = {"--codec",      QString::fromStdString(codec),
                          "--warmup-ms",  QString::number(warmupMs),
                          "--measure-ms", QString::number(measureMs)};
    if (relay) {
        common << "--turn" << QString::fromStdString(relay->uri) << "--turn-user"
               << QString::fromStdString(relay->user) << "--turn-credential"
               << QString::fromStdString(relay->credential);
    }
    receiver.start(self, QStringList{"--role", "recv"} + common);
    sender.start(self, QStringList{"--role", "send"} + common);
    if (!sender.waitForStarted() || !receiver.waitForStarted())
        return failed("could not start the peers");
    session.send.pid = sender.processId();
    session.recv.pid = receiver.processId();
    session.send.attach(
        [&](const std::string& m) { sender.write(QByteArray::fromStdString(m + "\n")); });
    session.recv.attach(
        [&](const std::string& m) { receiver.write(QByteArray::fromStdString(m + "\n")); });
    runUntilDone(session, warmupMs + measureMs + 30000);
    Outcome outcome = session.outcome;
    session.onDone = nullptr;
    sender.disconnect();
    receiver.disconnect();
    stopProcess(sender);
    stopProcess(receiver);
    return outcome;
}

Outcome runChromium(const QString& page, const std::string& codec, int warmupMs, int measureMs,
                    const std::optional<RelayAccess>& relay, const std::function<void()>& onAnswer) {
    Session session;
    session.codec = codec;
    session.onAnswer = onAnswer;
    QWebSocketServer server("rtcbench", QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress::LocalHost, 0))
        return failed("no WebSocket port");
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&] {
        while (QWebSocket* raw = server.nextPendingConnection()) {
            sockets.emplace_back(raw);
            QObject::connect(raw, &QWebSocket::textMessageReceived, raw,
                             [&session, raw](const QString& text) {
                                 auto m = json::parse(text.toStdString(), nullptr, false);
                                 if (m.is_discarded())
                                     return;
                                 if (m.value("type", "") == "hello") {
                                     const bool sender = m.value("role", "") == "send";
                                     raw->setProperty("sender", sender);
                                     (sender ? session.send : session.recv)
                                         .attach([raw](const std::string& out) {
                                             raw->sendTextMessage(QString::fromStdString(out));
                                         });
                                     return;
                                 }
                                 session.fromSide(raw->property("sender").toBool(), m);
                             });
        }
    });
    std::vector<std::unique_ptr<QTemporaryDir>> profiles;
    std::vector<std::unique_ptr<QProcess>> browsers;
    for (const char* role : {"recv", "send"}) {
        profiles.push_back(std::make_unique<QTemporaryDir>());
        QUrl url = QUrl::fromLocalFile(page);
        QUrlQuery query;
        query.addQueryItem("role", role);
        query.addQueryItem("codec", QString::fromStdString(codec));
        query.addQueryItem("port", QString::number(server.serverPort()));
        query.addQueryItem("warmup", QString::number(warmupMs));
        query.addQueryItem("measure", QString::number(measureMs));
        if (relay) {
            query.addQueryItem("turn", QString::fromStdString(relay->uri));
            query.addQueryItem("user", QString::fromStdString(relay->user));
            query.addQueryItem("cred", QString::fromStdString(relay->credential));
        }
        url.setQuery(query);
        QStringList args = {"--headless=new",
                            "--disable-gpu",
                            "--disable-quic",
                            "--no-first-run",
                            "--disable-background-networking",
                            "--disable-component-update",
                            "--disable-sync",
                            "--user-data-dir=" + profiles.back()->path()};
        // Chromium refuses to run as root with its sandbox.
        if (geteuid() == 0)
            args << "--no-sandbox";
        args << url.toString();
        auto browser = std::make_unique<QProcess>();
        browser->setProcessChannelMode(QProcess::SeparateChannels);
        browser->setStandardOutputFile(QProcess::nullDevice());
        browser->setStandardErrorFile(QProcess::nullDevice());
        browser->start("chromium", args);
        if (!browser->waitForStarted())
            return failed("chromium did not start");
        (std::string(role) == "send" ? session.send : session.recv).pid = browser->processId();
        browsers.push_back(std::move(browser));
    }
    runUntilDone(session, warmupMs + measureMs + 40000);
    Outcome outcome = session.outcome;
    session.onDone = nullptr;
    for (auto& s : sockets) s->disconnect();
    for (auto& b : browsers) stopProcess(*b);
    return outcome;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const double rank = p * double(values.size() - 1);
    const auto lo = std::size_t(std::floor(rank));
    const auto hi = std::size_t(std::ceil(rank));
    return values[lo] + (values[hi] - values[lo]) * (rank - double(lo));
}

struct Row {
    std::string name;
    Outcome o;
    double p50() const { return percentile(o.latencies, 0.5); }
    double p95() const { return percentile(o.latencies, 0.95); }
    double capture() const { return percentile(o.captureDelays, 0.5); }
    double fps() const { return o.seconds > 0 ? double(o.latencies.size()) / o.seconds : NAN; }
    // CPU milliseconds per second of video.
    double send() const { return o.seconds > 0 ? 1000 * o.cpuSend / o.seconds : NAN; }
    double recv() const { return o.seconds > 0 ? 1000 * o.cpuRecv / o.seconds : NAN; }
};

std::string cell(double v, const char* format = "%.1f") {
    if (std::isnan(v))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

void printTable(
    const std::vector<Row>& rows,
    const std::vector<std::pair<std::string, std::pair<const Row*, const Row*>>>& pairs) {
    const char* format = "%-16s %9s %6s %8s %8s %8s %10s %14s %14s  %s\n";
    std::printf("\n");
    std::printf(format, "configuration", "size", "fps", "p50 ms", "p95 ms", "freezes",
                "capture ms", "send CPU ms/s", "recv CPU ms/s", "encoder");
    for (const auto& r : rows) {
        if (!r.o.error.empty()) {
            std::printf("%-16s failed: %s\n", r.name.c_str(), r.o.error.c_str());
            continue;
        }
        const std::string size = std::to_string(r.o.width) + "x" + std::to_string(r.o.height);
        std::printf(format, r.name.c_str(), size.c_str(), cell(r.fps()).c_str(),
                    cell(r.p50()).c_str(), cell(r.p95()).c_str(),
                    std::to_string(r.o.freezes).c_str(), cell(r.capture()).c_str(),
                    cell(r.send()).c_str(), cell(r.recv()).c_str(),
                    r.o.encoder.empty() ? "-" : r.o.encoder.c_str());
    }
    auto ratio = [](double a, double b) { return cell(b > 0 ? a / b : NAN, "%.2f"); };
    for (const auto& [codec, pair] : pairs) {
        const auto& [ours, theirs] = pair;
        if (!ours->o.error.empty() || !theirs->o.error.empty())
            continue;
        std::printf(
            format, ("ratio " + codec).c_str(), "", ratio(ours->fps(), theirs->fps()).c_str(),
            ratio(ours->p50(), theirs->p50()).c_str(), ratio(ours->p95(), theirs->p95()).c_str(),
            "", "", ratio(ours->send(), theirs->send()).c_str(),
            ratio(ours->recv(), theirs->recv()).c_str(), "");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string role;
    std::string codec = "VP8";
    int warmupMs = 2000;
    int measureMs = 5000;
    int rounds = 1;
    bool chromium = true;
    int linkKbps = 0;
    double linkLoss = 0;
    lumora::rtc::RtcConfiguration peerConfiguration;  // a peer's, from the harness
    QString page;  // the baseline page; by default the one next to this source file
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--role" && hasValue)
            role = args[++i].toStdString();
        else if (a == "--codec" && hasValue)
            codec = args[++i].toStdString();
        else if (a == "--warmup-ms" && hasValue)
            warmupMs = args[++i].toInt();
        else if (a == "--measure-ms" && hasValue)
            measureMs = args[++i].toInt();
        else if (a == "--rounds" && hasValue)
            rounds = std::max(1, args[++i].toInt());
        else if (a == "--page" && hasValue)
            page = args[++i];
        else if (a == "--no-chromium")
            chromium = false;
        else if (a == "--link-kbps" && hasValue)
            linkKbps = args[++i].toInt();
        else if (a == "--link-loss" && hasValue)
            linkLoss = args[++i].toDouble();
        else if (a == "--turn" && hasValue) {
            peerConfiguration.iceTransportPolicy = "relay";
            peerConfiguration.iceServers.push_back({{args[++i].toStdString()}, "", ""});
        } else if (a == "--turn-user" && hasValue && !peerConfiguration.iceServers.empty())
            peerConfiguration.iceServers.back().username = args[++i].toStdString();
        else if (a == "--turn-credential" && hasValue && !peerConfiguration.iceServers.empty())
            peerConfiguration.iceServers.back().credential = args[++i].toStdString();
        else {
            std::fprintf(stderr,
                         "usage: rtc_latency_harness [--warmup-ms N] [--measure-ms N] [--rounds N] "
                         "[--page FILE] [--no-chromium] [--link-kbps N] [--link-loss PCT]\n");
            return 2;
        }
    }
    if (!role.empty())
        return runPeer(app, role == "send", codec, warmupMs, measureMs, peerConfiguration);

    std::unique_ptr<lumora::testkit::TurnRelay> turn;
    std::unique_ptr<lumora::testkit::LossyLink> link;
    std::optional<RelayAccess> relay;
    if (linkKbps > 0 || linkLoss > 0) {
        turn = std::make_unique<lumora::testkit::TurnRelay>();
        if (!turn->hasAddress() || !turn->running()) {
            std::fprintf(stderr, "no TURN relay for the link (run inside the isolated network)\n");
            return 1;
        }
        link = std::make_unique<lumora::testkit::LossyLink>(turn->ip(), turn->port());
        const auto access = turn->relayOnly(link->port()).iceServers.front();
        relay = RelayAccess{access.urls.front(), access.username.value_or(""),
                            access.credential.value_or("")};
    }

    if (page.isEmpty())
        page = QStringLiteral(LUMORA_SOURCE_DIR "/bench/web/baseline.html");
    // Rounds interleave the configurations so a burst of load elsewhere on the machine
    // spreads over all of them; their samples and CPU times are pooled.
    std::vector<Row> rows;
    for (const char* c : {"VP8", "H264"}) {
        rows.push_back({std::string("lumora ") + c, {}});
        if (chromium)
            rows.push_back({std::string("chromium ") + c, {}});
    }
    for (int round = 0; round < rounds; ++round) {
        for (auto& row : rows) {
            if (!row.o.error.empty())
                continue;
            const bool ours = row.name.rfind("lumora ", 0) == 0;
            const std::string c = row.name.substr(row.name.find(' ') + 1);
            std::fprintf(stderr, "[rtcbench] round %d: %s\n", round + 1, row.name.c_str());
            // Each run connects over a clean link (TURN allocations and ICE checks lost at
            // random could fail a browser's set-up outright); a second after the answer it
            // turns bad, well before the warm-up ends.
            std::function<void()> impair;
            if (link) {
                link->impair({});
                impair = [&] {
                    QTimer::singleShot(1000, &app, [&] {
                        link->impair(
                            {.lossPct = linkLoss, .rateBps = std::int64_t(linkKbps) * 1000});
                    });
                };
            }
            const Outcome o =
                ours ? runLumora(app.applicationFilePath(), c, warmupMs, measureMs, relay, impair)
                     : runChromium(page, c, warmupMs, measureMs, relay, impair);
            row.o.error = o.error;
            row.o.latencies.insert(row.o.latencies.end(), o.latencies.begin(), o.latencies.end());
            row.o.captureDelays.insert(row.o.captureDelays.end(), o.captureDelays.begin(),
                                       o.captureDelays.end());
            row.o.seconds += o.seconds;
            row.o.cpuSend += o.cpuSend;
            row.o.cpuRecv += o.cpuRecv;
            row.o.encoder = o.encoder;
            row.o.width = o.width;
            row.o.height = o.height;
            row.o.freezes += o.freezes;
        }
    }
    std::vector<std::pair<std::string, std::pair<const Row*, const Row*>>> pairs;
    if (chromium) {
        pairs.push_back({"VP8", {&rows[0], &rows[1]}});
        pairs.push_back({"H264", {&rows[2], &rows[3]}});
    }
    const std::string path =
        relay ? "through coturn behind a link of " +
                    (linkKbps > 0 ? std::to_string(linkKbps) + " kbit/s" : "unlimited rate") +
                    ", " + cell(linkLoss) + " % loss"
              : std::string("on loopback");
    std::printf(
        "glass-to-glass %s, %dx%d at %d frames/s, %d x %d ms measured after %d ms "
        "warm-up\n",
        path.c_str(), kWidth, kHeight, kFps, rounds, measureMs, warmupMs);
    printTable(rows, pairs);
    if (link) {
        const auto c = link->counters();
        std::printf("link, all runs: %lld packets (%lld kB) carried towards the peers, %lld dropped\n",
                    static_cast<long long>(c.forwardedPackets),
                    static_cast<long long>(c.forwardedBytes / 1000),
                    static_cast<long long>(c.droppedPackets));
    }
    std::printf(
        "latency: stamp drawn to stamp read from the frame handed for display; capture: stamp "
        "drawn to "
        "the encoder's input (our engine's per-frame hook, p50)\n"
        "CPU: utime+stime of each side's whole process tree from /proc over the window, per second "
        "of "
        "video; ratios are lumora / chromium\n");
    return 0;
}
