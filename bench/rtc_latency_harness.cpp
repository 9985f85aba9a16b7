// Glass-to-glass latency and CPU of our GStreamer engine on loopback, next to Chromium to
// Chromium measured in the same run, VP8 and H.264, at one or more screen sizes.
//
//   rtc_latency_harness [--sizes 1920x1080,1280x720] [--codecs VP8,H264] [--rows LIST]
//   [--rounds N] [--warmup-ms 2000] [--measure-ms 22000] [--painters fill,upload]
//   [--paint-fps 14,15.2,30] [--page FILE] [--link-kbps N] [--link-loss PCT] [--busy]
//
// With --link-kbps or --link-loss both engines reach each other only through coturn behind
// the test tree's lossy link (relay-only ICE); each run connects over a clean link, which
// turns bad with the first picture shown, when the warm-up starts. Our sender then adapts
// with the device's screen sender, as in a session. --busy fills the moving square with fresh
// noise every frame, which holds every encoder above 1 Mbit/s.
//
// A freeze is a new picture more than 500 ms after the one before; the window's opening and
// closing count as pictures, so a window in which nothing new arrives is one long freeze.
// One fixed bound for both engines: their normal frame intervals differ.
//
// Rows (--rows, comma separated; default all):
//   screen    a painter process draws the picture and its time stamp on a real X display
//             (an Xvfb the harness starts per size), one row per painter and rate: "fill"
//             with server-side rectangles, "upload" as pixels with XPutImage, as
//             software-rendered programs, browsers and video players draw; the sender
//             captures it with the engine's own desktop capturer, as the product does.
//   still     the same, but the painter draws once and then leaves the screen alone: what an
//             idle screen costs.
//   synthetic the stamp is drawn into the frames inside the sending pipeline (a test source):
//             no grab, no conversion, no capture wait.
//   chromium  Chromium to Chromium, a canvas capture stream with the same picture.
//   chromium-screen
//             Chromium to Chromium, the sender capturing the X display with its own screen
//             capture (getDisplayMedia, the entire screen) while the uploading painter draws
//             at 15.2 frames/s: Chromium's screen path beside ours.
//
// Every picture carries its paint time: two rows of 32 black/white blocks at the top left (a
// 32-bit millisecond counter and its complement, so a misread is dropped, never counted).
// The painter synchronises with the X server (XSync) before it takes the time and draws the
// stamp, and logs every paint: with it, every paint in the window counts, from its stamp to
// the first frame that shows it or a later paint, so a paint that waited or never had a
// frame of its own counts for all its wait. Every process stamps and reads on the wall clock
// (CLOCK_REALTIME), which Chromium's pages read as performance.timeOrigin +
// performance.now(). The sender's per-frame hook reads the stamp from each frame on its way
// to the encoder, which splits a latency into paint -> hook and hook -> render.
//
// Each side runs in its own process tree so its CPU can be read alone: our engine as this
// program again ("--role send|recv|paint"), talking through its stdio; Chromium as two
// browsers with empty profiles (headless, but for the sender that captures the screen, whose
// window sits at the screen's bottom left), talking through a WebSocket server here. The harness
// relays offer, answer and candidates, opens the measuring window after the warm-up and reads
// utime+stime of each tree, the X server and the painter from /proc at its ends. Run the whole
// harness under taskset to see a small machine. Chromium gathers no ICE candidate on a host
// without a default route (a bare network namespace): give it one, for example
//   bash -c 'ip route add default via 10.77.0.2 dev lan0; with-test-env rtc_latency_harness'
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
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
#include <array>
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
#include "rtc/gst/usable_cpus.h"
#include "tests/testkit/lossy_link.h"
#include "tests/testkit/turn_relay.h"

// Xlib last: its macros (Bool, Status) break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using nlohmann::json;

namespace {

// The picture, the same in bench/web/baseline.html, in proportion to the screen: eight grey
// bars, a white square moving right a step a frame (a window being dragged), and the stamp.
// The busy picture fills the square with fresh noise every frame instead (a video playing in
// a moved window), which no encoder can send below its target rate.
constexpr int kBits = 32;
constexpr int kBars = 8;
constexpr int kDefaultFps = 15;
// The painter's rate for the rows without a rate of their own (still, synthetic, the canvas)
// and for Chromium's capture of the screen.
constexpr double kBaselinePaintFps = 15.2;

struct Picture {
    int width = 1920;
    int height = 1080;
    int block() const { return width / 40; }
    int square() const { return width / 6; }
    int squareTop() const { return height * 37 / 100; }
    int squareStep() const { return width / 80; }
    int squareX(std::uint32_t frame) const {
        return static_cast<int>((frame * std::uint32_t(squareStep())) %
                                std::uint32_t(width - square()));
    }
    int barWidth() const { return width / kBars; }
    bool busy = false;
    int cell() const { return width / 240; }
    int cells() const { return square() / cell(); }  // along each side of the square
    // The grey level of cell i in the busy square of the frame: a hash both ends compute.
    static int noise(std::uint32_t frame, int i) {
        std::uint32_t h = (frame * 7919u + std::uint32_t(i)) * 2654435761u;
        h ^= h >> 15;
        return int(h & 0xffu);
    }
    // The square of the frame, through fill(grey, x, y, w, h).
    template <typename Fill>
    void drawSquare(std::uint32_t frame, Fill fill) const {
        const int x = squareX(frame);
        if (!busy)
            return fill(255, x, squareTop(), square(), square());
        const int c = cell();
        for (int i = 0; i < cells() * cells(); ++i)
            fill(noise(frame, i), x + i % cells() * c, squareTop() + i / cells() * c, c, c);
    }
};

// The stamps' clock: wall-clock milliseconds modulo 2^32, which Chromium's pages read as
// performance.timeOrigin + performance.now(), so one painter serves both engines.
std::uint32_t stampMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

// Studio-range luma of the grey level g (0..255), so the synthetic picture matches.
std::uint8_t lumaOf(int g) {
    return static_cast<std::uint8_t>(16 + g * 219 / 255);
}

void fillRect(std::uint8_t* plane, int stride, int x, int y, int w, int h, std::uint8_t value) {
    for (int row = y; row < y + h; ++row)
        std::memset(plane + std::ptrdiff_t(row) * stride + x, value, w);
}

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

// The stamp read back from a displayed frame of the picture's size (or scaled down from it).
std::optional<std::uint32_t> readStamp(const QImage& image, const Picture& picture) {
    if (image.isNull())
        return std::nullopt;
    const double fx = double(image.width()) / picture.width;
    const double fy = double(image.height()) / picture.height;
    const int b = picture.block();
    return decodeStamp([&](int column, int row) {
        const int cx = int((column + 0.5) * b * fx);
        const int cy = int((row + 0.5) * b * fy);
        int sum = 0;
        for (int dy = -4; dy <= 4; dy += 2)
            for (int dx = -4; dx <= 4; dx += 2) sum += qGray(image.pixel(cx + dx, cy + dy));
        return sum / 25 > 128;
    });
}

Picture benchPicture;  // of this process, from --size

}  // namespace

// ---- The stamping element of the synthetic row: the picture and its time in each frame ----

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
    const Picture& pic = benchPicture;
    const int w = GST_VIDEO_FRAME_WIDTH(frame);
    const int h = GST_VIDEO_FRAME_HEIGHT(frame);
    if (w != pic.width || h != pic.height)
        return GST_FLOW_NOT_NEGOTIATED;
    auto* y = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
    const int sy = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
    for (int p = 1; p <= 2; ++p) {
        fillRect(static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, p)),
                 GST_VIDEO_FRAME_PLANE_STRIDE(frame, p), 0, 0, w / 2, h / 2, 128);
    }
    for (int i = 0; i < kBars; ++i)
        fillRect(y, sy, i * pic.barWidth(), 0, pic.barWidth(), h, lumaOf(i * 32));
    pic.drawSquare(self->frame, [&](int g, int x, int top, int cw, int ch) {
        fillRect(y, sy, x, top, cw, ch, lumaOf(g));
    });
    ++self->frame;
    // Stamped last, as close to handing the frame on as possible.
    const std::uint32_t now = stampMs();
    const int b = pic.block();
    for (int i = 0; i < kBits; ++i) {
        const bool one = (now >> (kBits - 1 - i)) & 1u;
        fillRect(y, sy, i * b, 0, b, b, lumaOf(one ? 255 : 0));
        fillRect(y, sy, i * b, b, b, b, lumaOf(one ? 0 : 255));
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

// ---- The painter: the picture on the X display, as an application would draw it ----

// How the painter puts its picture on the screen: "fill" with server-side rectangles,
// "upload" as pixels with XPutImage (as software-rendered programs, browsers and video
// players do), each changed rectangle uploaded whole.
class ScreenPaint {
public:
    ScreenPaint(Display* display, bool upload)
        : display_(display), root_(DefaultRootWindow(display)), upload_(upload) {
        gc_ = XCreateGC(display, root_, 0, nullptr);
    }
    ~ScreenPaint() { XFreeGC(display_, gc_); }
    ScreenPaint(const ScreenPaint&) = delete;
    ScreenPaint& operator=(const ScreenPaint&) = delete;

    void fill(int g, int x, int y, int w, int h) {
        const auto rgb = static_cast<std::uint32_t>((g << 16) | (g << 8) | g);
        if (!upload_) {
            XSetForeground(display_, gc_, rgb);
            XFillRectangle(display_, root_, gc_, x, y, unsigned(w), unsigned(h));
            return;
        }
        pixels_.assign(std::size_t(w) * std::size_t(h), rgb);
        put(x, y, w, h);
    }
    // Several fills uploaded as one image: draw(fill) paints into the pixels of the
    // rectangle, through fill(grey, x, y, w, h) in screen coordinates.
    template <typename Draw>
    void region(int x, int y, int w, int h, Draw draw) {
        if (!upload_)
            return draw([this](int g, int fx, int fy, int fw, int fh) { fill(g, fx, fy, fw, fh); });
        pixels_.assign(std::size_t(w) * std::size_t(h), 0);
        draw([&](int g, int fx, int fy, int fw, int fh) {
            const auto rgb = static_cast<std::uint32_t>((g << 16) | (g << 8) | g);
            for (int row = std::max(fy, y); row < std::min(fy + fh, y + h); ++row)
                for (int col = std::max(fx, x); col < std::min(fx + fw, x + w); ++col)
                    pixels_[std::size_t(row - y) * std::size_t(w) + std::size_t(col - x)] = rgb;
        });
        put(x, y, w, h);
    }

private:
    void put(int x, int y, int w, int h) {
        const int screen = DefaultScreen(display_);
        XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(pixels_.data()), unsigned(w),
                                     unsigned(h), 32, w * 4);
        XPutImage(display_, root_, gc_, image, 0, 0, x, y, unsigned(w), unsigned(h));
        image->data = nullptr;  // ours, not Xlib's to free
        XDestroyImage(image);
    }

    Display* display_;
    Window root_;
    bool upload_;
    GC gc_;
    std::vector<std::uint32_t> pixels_;
};

// The stamp of time `now` in its two block rows at the top left.
void drawStamp(ScreenPaint& paint, std::uint32_t now) {
    const int b = benchPicture.block();
    paint.region(0, 0, kBits * b, 2 * b, [&](auto fill) {
        for (int i = 0; i < kBits; ++i) {
            const bool one = (now >> (kBits - 1 - i)) & 1u;
            fill(one ? 255 : 0, i * b, 0, b, b);
            fill(one ? 0 : 255, i * b, b, b, b);
        }
    });
}

// Sleeps until `next` plus a period, which becomes the new `next`.
void sleepPeriod(timespec& next, long periodNs) {
    next.tv_nsec += periodNs;
    while (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
}

// Paints at fps; each paint's stamp goes to paintLog (one number a line) once the paint is
// on the screen. The picture is drawn and synchronised first, then the stamp is taken and
// drawn: the time counts from a picture the server already has.
int runPainter(double fps, bool still, bool upload, const std::string& paintLog) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "painter: no X display\n");
        return 1;
    }
    FILE* log = paintLog.empty() ? nullptr : std::fopen(paintLog.c_str(), "w");
    const Picture& pic = benchPicture;
    ScreenPaint paint(display, upload);
    // The bars under a rectangle: what a moved window uncovers.
    auto bars = [&](auto& fill, int x, int y, int w, int h) {
        for (int i = 0; i < kBars; ++i) {
            const int left = std::max(x, i * pic.barWidth());
            const int right = std::min(x + w, (i + 1) * pic.barWidth());
            if (left < right)
                fill(i * 32, left, y, right - left, h);
        }
    };
    paint.region(0, 0, pic.width, pic.height,
                 [&](auto fill) { bars(fill, 0, 0, pic.width, pic.height); });
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long periodNs = static_cast<long>(1e9 / fps);
    for (std::uint32_t frame = 0;; ++frame) {
        // The square's old and new place, as one rectangle (a window's damage).
        const int from = frame > 0 ? pic.squareX(frame - 1) : pic.squareX(frame);
        const int to = pic.squareX(frame);
        const int left = std::min(from, to);
        const int width = std::abs(to - from) + pic.square();
        paint.region(left, pic.squareTop(), width, pic.square(), [&](auto fill) {
            bars(fill, left, pic.squareTop(), width, pic.square());
            pic.drawSquare(frame, fill);
        });
        XSync(display, False);
        const std::uint32_t now = stampMs();
        drawStamp(paint, now);
        XSync(display, False);
        if (log) {
            std::fprintf(log, "%u\n", now);
            std::fflush(log);
        }
        if (still) {
            std::printf("@@{\"type\":\"painted\"}\n");
            std::fflush(stdout);
            for (;;) pause();
        }
        sleepPeriod(next, periodNs);
    }
}

// ---- SDP helpers: asking the answerer for one codec, checking what it chose ----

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

// On the sender: when each stamped picture reaches the engine's per-frame hook, the last
// step before the encoder (after the grab and the conversion to I420).
class CaptureHook final : public lumora::rtc::FrameProcessor {
public:
    bool process(const lumora::rtc::I420Frame& frame) override {
        const std::uint32_t now = stampMs();
        const Picture& pic = benchPicture;
        if (frame.width != pic.width || frame.height != pic.height || !measuring_)
            return true;
        const int b = pic.block();
        const auto stamp = decodeStamp([&](int column, int row) {
            const int x = column * b + b / 2;
            const int y = row * b + b / 2;
            return frame.y[std::ptrdiff_t(y) * frame.strideY + x] > 128;
        });
        std::lock_guard lock(mutex_);
        if (stamp && (hooks_.empty() || hooks_.back()[0] != *stamp))
            hooks_.push_back({*stamp, now - *stamp});
        return true;
    }
    void setMeasuring(bool on) { measuring_ = on; }
    json hooks() {
        std::lock_guard lock(mutex_);
        return hooks_;
    }

private:
    std::atomic<bool> measuring_ = false;
    std::mutex mutex_;
    std::vector<std::array<std::uint32_t, 2>> hooks_;  // stamp, paint to hook in ms
};

// The sender's outbound-rtp counters, summed over its streams.
struct SendCounts {
    double bytes = 0;
    double nacks = 0;  // the receiver's requests for retransmission
    double plis = 0;   // and for a key frame
};

class Peer {
public:
    Peer(std::string role, std::string source, std::string codec,
         lumora::rtc::RtcConfiguration configuration)
        : role_(std::move(role)),
          source_(std::move(source)),
          codec_(std::move(codec)),
          configuration_(std::move(configuration)) {}

    QCoro::Task<void> start() {
        // A named configuration: GCC 12 destroys a braced temporary argument of a coroutine twice.
        lumora::rtc::RtcConfiguration configuration = configuration_;
        pc_ = co_await engine_.createPeerConnection(configuration);
        pc_->onConnectionStateChange([](lumora::rtc::PeerConnectionState state) {
            sendLine({{"type", "state"}, {"state", lumora::rtc::toString(state)}});
        });
        pc_->onIceCandidate([](const lumora::rtc::IceCandidate& c) {
            if (c.candidate.empty())
                return;
            sendLine({{"type", "candidate"},
                      {"candidate", c.candidate},
                      {"sdpMid", c.sdpMid ? json(*c.sdpMid) : json()},
                      {"sdpMLineIndex", c.sdpMLineIndex ? json(*c.sdpMLineIndex) : json()}});
        });
        if (role_ == "recv") {
            renderer_ = engine_.createRenderer();
            co_await renderer_->initialize();
            renderer_->onFrame([this] { onFrame(); });
            pc_->onTrack([this](auto, std::shared_ptr<lumora::rtc::MediaStream> stream) {
                renderer_->setSource(std::move(stream));
            });
            co_return;
        }
        const Picture& pic = benchPicture;
        if (source_ == "screen") {
            // What the product does: the first screen at its capture rate.
            const json constraints = {{"video", {{"mandatory", {{"frameRate", kDefaultFps}}}}},
                                      {"audio", false}};
            stream_ = co_await engine_.desktopCapturer().getDisplayMedia(constraints);
            track_ = stream_->videoTracks().front();
        } else {
            gst_element_register(nullptr, "lumorabenchstamp", GST_RANK_NONE,
                                 bench_stamp_get_type());
            track_ = engine_.createSourceTrack(
                "videotestsrc is-live=true pattern=black ! video/x-raw,format=I420,width=" +
                    std::to_string(pic.width) + ",height=" + std::to_string(pic.height) +
                    ",framerate=" + std::to_string(kDefaultFps) + "/1 ! lumorabenchstamp",
                kDefaultFps);
        }
        engine_.setFrameProcessor(track_->id(), hook_);
        pc_->addTrack(track_, nullptr);
        auto offer = co_await pc_->createOffer();
        co_await pc_->setLocalDescription(offer);
        sendLine({{"type", "offer"}, {"sdp", preferCodec(offer.sdp, codec_)}});
    }

    QCoro::Task<void> handle(json message) {
        const std::string type = message.value("type", "");
        if (type == "start") {
            if (role_ == "send") {
                hook_->setMeasuring(true);
                atStart_ = co_await sendCounts();
            } else {
                measuring_ = true;
                startAt_ = stampMs();
            }
        } else if (type == "stop") {
            if (role_ == "send") {
                hook_->setMeasuring(false);
                const SendCounts atStop = co_await sendCounts();
                sendLine({{"type", "capture"},
                          {"hooks", hook_->hooks()},
                          {"bytes", atStop.bytes - atStart_.bytes},
                          {"nacks", atStop.nacks - atStart_.nacks},
                          {"plis", atStop.plis - atStart_.plis},
                          {"encoder", encoder_}});
            } else {
                measuring_ = false;
                const QSize size = renderer_->videoSize();
                const std::uint32_t now = stampMs();
                sendLine({{"type", "result"},
                          {"frames", frames_},
                          {"rendered", rendered_},
                          {"from", startAt_},
                          {"to", now},
                          {"seconds", (now - startAt_) / 1000.0},
                          {"width", size.width()},
                          {"height", size.height()}});
            }
        } else if (type == "offer" || type == "answer") {
            lumora::rtc::SessionDescription description{type, message.value("sdp", "")};
            co_await pc_->setRemoteDescription(description);
            if (type == "offer") {
                auto answer = co_await pc_->createAnswer();
                co_await pc_->setLocalDescription(answer);
                sendLine({{"type", "answer"}, {"sdp", answer.sdp}});
            }
            remoteSet_ = true;
            // Through the lossy link the sender adapts as the device does in a session.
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
    QCoro::Task<SendCounts> sendCounts() {
        SendCounts counts;
        for (const auto& r : co_await pc_->getStats()) {
            if (r.type != "outbound-rtp")
                continue;
            counts.bytes += r.values.value("bytesSent", 0.0);
            counts.nacks += r.values.value("nackCount", 0.0);
            counts.plis += r.values.value("pliCount", 0.0);
            encoder_ = r.values.value("encoderImplementation", encoder_);
        }
        co_return counts;
    }

    void onFrame() {
        const QImage image = renderer_->latestFrame();
        const std::uint32_t now = stampMs();
        if (!announced_) {
            announced_ = true;
            sendLine({{"type", "first"}});
        }
        if (!measuring_)
            return;
        ++rendered_;
        const auto stamp = readStamp(image, benchPicture);
        if (!stamp || (last_ && *stamp == *last_))
            return;
        last_ = stamp;
        const auto latency = static_cast<std::int32_t>(now - *stamp);
        if (latency < 0 || latency > 10000)
            return;  // a misread that happens to pass the check
        frames_.push_back({*stamp, latency});
    }

    std::string role_;
    std::string source_;
    std::string codec_;
    lumora::rtc::RtcConfiguration configuration_;
    lumora::core::SystemClock clock_;
    std::unique_ptr<lumora::device::ScreenSender> screenSender_;
    lumora::rtc::gst::GstEngine engine_;
    std::shared_ptr<lumora::rtc::PeerConnection> pc_;
    std::shared_ptr<lumora::rtc::MediaStream> stream_;
    std::shared_ptr<lumora::rtc::MediaStreamTrack> track_;
    std::shared_ptr<CaptureHook> hook_ = std::make_shared<CaptureHook>();
    std::unique_ptr<lumora::rtc::VideoRenderer> renderer_;
    std::string encoder_;
    SendCounts atStart_;
    bool remoteSet_ = false;
    std::vector<lumora::rtc::IceCandidate> pending_;
    bool announced_ = false;
    bool measuring_ = false;
    std::uint32_t startAt_ = 0;
    std::optional<std::uint32_t> last_;
    int rendered_ = 0;
    json frames_ = json::array();  // [stamp, paint to render in ms]
};

int runPeer(QCoreApplication& app, const std::string& role, const std::string& source,
            const std::string& codec, lumora::rtc::RtcConfiguration configuration) {
    // Our engine's log lines stay on standard error; standard output is the signalling line.
    Peer peer(role, source, codec, std::move(configuration));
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

// utime+stime in seconds of pid and, with `tree`, all its descendants, from /proc.
double cpuSeconds(qint64 root, bool tree = true) {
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
            if (!tree)
                break;
        }
    }
    return total;
}

struct Outcome {
    std::string error;
    json frames = json::array();        // receiver: [stamp, paint to render]
    json hooks = json::array();         // sender: [stamp, paint to hook]; our engine only
    std::vector<std::uint32_t> paints;  // every paint's stamp, for the rows with our painter
    int rendered = 0;
    std::string encoder;
    std::uint32_t from = 0;  // the receiver's window, on the stamps' clock
    std::uint32_t to = 0;
    double seconds = 0;
    double bytes = 0;    // sent over the window
    double nacks = NAN;  // received over the window
    double plis = NAN;
    double cpuSend = 0;  // CPU seconds over the window
    double cpuRecv = 0;
    double cpuX = 0;  // the X server's, for the rows that capture it
    int width = 0;
    int height = 0;
};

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

// Relays signalling between the sides, opens and closes the measuring window and reads the
// CPU figures at its ends.
struct Session {
    std::string codec;  // what the run is meant to measure
    int warmupMs = 2000;
    int measureMs = 5000;
    qint64 xServer = 0;  // 0 when the row does not capture the X display
    Side send;
    Side recv;
    Outcome outcome;
    bool windowOpened = false;
    bool haveResult = false;
    bool haveCapture = false;
    bool done = false;
    double sendAtStart = 0;
    double recvAtStart = 0;
    double xAtStart = 0;
    std::string sendState = "new";  // each side's connection, as it reports it
    std::string recvState = "new";
    std::function<void()> onDone;
    std::function<void()> onFirstPicture;  // the lossy link turns bad from here
    QObject context;

    void finish(std::string error = {}) {
        if (done)
            return;
        done = true;
        outcome.error = std::move(error);
        if (onDone)
            onDone();
    }
    void openWindow() {
        sendAtStart = cpuSeconds(send.pid);
        recvAtStart = cpuSeconds(recv.pid);
        xAtStart = xServer ? cpuSeconds(xServer, false) : 0;
        send.deliver({{"type", "start"}});
        recv.deliver({{"type", "start"}});
        QTimer::singleShot(measureMs, &context, [this] { closeWindow(); });
    }
    void closeWindow() {
        outcome.cpuSend = cpuSeconds(send.pid) - sendAtStart;
        outcome.cpuRecv = cpuSeconds(recv.pid) - recvAtStart;
        outcome.cpuX = xServer ? cpuSeconds(xServer, false) - xAtStart : 0;
        send.deliver({{"type", "stop"}});
        recv.deliver({{"type", "stop"}});
    }
    // Offer, answer and candidates go to the other side.
    void relay(bool fromSender, const json& m) {
        // A run that silently fell back to another codec would measure the wrong thing.
        if (m.value("type", "") == "answer") {
            const std::string answered = answeredCodec(m.value("sdp", ""));
            if (strcasecmp(answered.c_str(), codec.c_str()) != 0)
                return finish("answer chose " + answered);
        }
        (fromSender ? recv : send).deliver(m);
    }
    void takeState(bool fromSender, const std::string& state) {
        (fromSender ? sendState : recvState) = state;
        if (state == "failed")
            finish(std::string(fromSender ? "sender" : "receiver") + ": connection failed");
    }
    void takeFirstPicture() {
        windowOpened = true;
        if (onFirstPicture)
            onFirstPicture();
        QTimer::singleShot(warmupMs, &context, [this] { openWindow(); });
    }
    void takeResult(const json& m) {
        outcome.frames = m.value("frames", json::array());
        outcome.rendered = m.value("rendered", 0);
        outcome.from = m.value("from", 0u);
        outcome.to = m.value("to", 0u);
        outcome.seconds = m.value("seconds", 0.0);
        outcome.width = m.value("width", 0);
        outcome.height = m.value("height", 0);
        haveResult = true;
    }
    void takeCapture(const json& m) {
        outcome.hooks = m.value("hooks", json::array());
        outcome.bytes = m.value("bytes", 0.0);
        outcome.nacks = m.value("nacks", NAN);
        outcome.plis = m.value("plis", NAN);
        outcome.encoder = m.value("encoder", "");
        haveCapture = true;
    }
    void fromSide(bool fromSender, const json& m) {
        const std::string type = m.value("type", "");
        if (type == "offer" || type == "answer" || type == "candidate")
            relay(fromSender, m);
        else if (type == "state")
            takeState(fromSender, m.value("state", "?"));
        else if (type == "error")
            finish((fromSender ? "sender: " : "receiver: ") + m.value("message", std::string("?")));
        else if (type == "first" && !fromSender && !windowOpened)
            takeFirstPicture();
        else if (type == "result" && !fromSender)
            takeResult(m);
        else if (type == "capture" && fromSender)
            takeCapture(m);
        if (haveResult && haveCapture)
            finish();
    }
};

void runUntilDone(Session& session, int timeoutMs) {
    QEventLoop loop;
    session.onDone = [&] { loop.quit(); };
    QTimer::singleShot(timeoutMs, &loop, [&] {
        session.finish("no result in time (sender " + session.sendState + ", receiver " +
                       session.recvState + ")");
    });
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

// The Xvfb of one screen size, for the rows that capture a real display.
class XServer {
public:
    bool start(const Picture& pic) {
        for (display_ = 150; display_ < 400; ++display_) {
            if (!QFile::exists(QString("/tmp/.X11-unix/X%1").arg(display_)) &&
                !QFile::exists(QString("/tmp/.X%1-lock").arg(display_)))
                break;
        }
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start("Xvfb",
                       {name(), "-screen", "0", QString("%1x%2x24").arg(pic.width).arg(pic.height),
                        "-nolisten", "tcp"});
        if (!process_.waitForStarted())
            return false;
        for (int i = 0; i < 100; ++i) {
            if (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(display_)))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    ~XServer() { stopProcess(process_); }
    QString name() const { return QString(":%1").arg(display_); }
    qint64 pid() const { return process_.processId(); }

private:
    int display_ = 0;
    QProcess process_;
};

struct RunPlan {
    std::string source;  // screen, still, synthetic
    std::string codec;
    int warmupMs = 2000;
    // A whole phase sweep between a 15.2 frames/s painter and the 15 frames/s capture.
    int measureMs = 22000;
    std::string painter = "fill";  // fill, upload
    double paintFps = kBaselinePaintFps;
    // Through the lossy link: the TURN server both sides must use, and what the link does.
    std::optional<lumora::rtc::IceServerConfig> relay;
    std::function<void()> onFirstPicture;
};

QStringList relayArgs(const RunPlan& plan) {
    if (!plan.relay)
        return {};
    return {"--turn",
            QString::fromStdString(plan.relay->urls.front()),
            "--turn-user",
            QString::fromStdString(plan.relay->username.value_or("")),
            "--turn-credential",
            QString::fromStdString(plan.relay->credential.value_or(""))};
}

QStringList pictureArgs(const Picture& pic) {
    QStringList args = {"--size", QString("%1x%2").arg(pic.width).arg(pic.height)};
    if (pic.busy)
        args << "--busy";
    return args;
}

// Every paint's stamp as the painter logged it.
std::vector<std::uint32_t> readPaints(const QString& path) {
    std::vector<std::uint32_t> paints;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return paints;
    while (!file.atEnd()) {
        bool ok = false;
        const auto v = file.readLine().trimmed().toUInt(&ok);
        if (ok)
            paints.push_back(v);
    }
    return paints;
}

// The painter on the X display the process environment names, logging its paints.
bool startPainter(QProcess& painter, const QString& self, const Picture& pic, const RunPlan& plan,
                  const QString& paintLog) {
    painter.setStandardOutputFile(QProcess::nullDevice());
    QStringList args = QStringList{"--role",      "paint",
                                   "--paint-fps", QString::number(plan.paintFps),
                                   "--painter",   QString::fromStdString(plan.painter),
                                   "--paint-log", paintLog} +
                       pictureArgs(pic);
    if (plan.source == "still")
        args << "--still";
    painter.start(self, args);
    if (!painter.waitForStarted())
        return false;
    QThread::msleep(300);  // the first picture is on the screen before the capture starts
    return true;
}

Outcome runLumora(const QString& self, const XServer& x, const Picture& pic, const RunPlan& plan) {
    Session session;
    session.codec = plan.codec;
    session.onFirstPicture = plan.onFirstPicture;
    session.warmupMs = plan.warmupMs;
    session.measureMs = plan.measureMs;
    const bool onScreen = plan.source != "synthetic";
    if (onScreen)
        session.xServer = x.pid();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.name());
    QProcess painter;
    QProcess sender;
    QProcess receiver;
    QTemporaryDir logs;
    const QString paintLog = logs.filePath("paints");
    for (auto* p : {&painter, &sender, &receiver}) {
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    if (onScreen && !startPainter(painter, self, pic, plan, paintLog))
        return failed("could not start the painter");
    readSignalLines(sender, session, true);
    readSignalLines(receiver, session, false);
    const QStringList common =
        QStringList{"--codec", QString::fromStdString(plan.codec), "--source",
                    QString::fromStdString(onScreen ? "screen" : "synthetic")} +
        pictureArgs(pic) + relayArgs(plan);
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
    runUntilDone(session, plan.warmupMs + plan.measureMs + 30000);
    Outcome outcome = session.outcome;
    session.onDone = nullptr;
    sender.disconnect();
    receiver.disconnect();
    stopProcess(sender);
    stopProcess(receiver);
    stopProcess(painter);
    if (onScreen)
        outcome.paints = readPaints(paintLog);
    return outcome;
}

// The page's signalling socket, once it has said which side it is.
void acceptPages(QWebSocketServer& server, std::vector<std::unique_ptr<QWebSocket>>& sockets,
                 Session& session) {
    // Pointers, not the references: the connection outlives this function.
    auto accept = [server = &server, sockets = &sockets, session = &session] {
        while (QWebSocket* raw = server->nextPendingConnection()) {
            sockets->emplace_back(raw);
            QObject::connect(
                raw, &QWebSocket::textMessageReceived, raw, [session, raw](const QString& text) {
                    auto m = json::parse(text.toStdString(), nullptr, false);
                    if (m.is_discarded())
                        return;
                    if (m.value("type", "") != "hello")
                        return session->fromSide(raw->property("sender").toBool(), m);
                    const bool sender = m.value("role", "") == "send";
                    raw->setProperty("sender", sender);
                    (sender ? session->send : session->recv).attach([raw](const std::string& out) {
                        raw->sendTextMessage(QString::fromStdString(out));
                    });
                });
        }
    };
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, accept);
}

QUrl pageUrl(const QString& page, const char* role, quint16 port, const Picture& pic,
             const RunPlan& plan) {
    QUrlQuery query;
    // Values encoded whole: QUrlQuery leaves a '+' as it is, which the page's URLSearchParams
    // reads as a space, and a TURN credential is base64.
    auto add = [&query](const QString& key, const QString& value) {
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add("role", role);
    add("codec", QString::fromStdString(plan.codec));
    add("port", QString::number(port));
    add("width", QString::number(pic.width));
    add("height", QString::number(pic.height));
    add("fps", QString::number(plan.paintFps));
    if (plan.source == "chromium-screen")
        add("capture", "screen");
    if (pic.busy)
        add("busy", "1");
    if (plan.relay) {
        add("turn", QString::fromStdString(plan.relay->urls.front()));
        add("user", QString::fromStdString(plan.relay->username.value_or("")));
        add("cred", QString::fromStdString(plan.relay->credential.value_or("")));
    }
    QUrl url = QUrl::fromLocalFile(page);
    url.setQuery(query);
    return url;
}

// A Chromium with an empty profile on the page; null when it does not start. Headless, or
// with a window on the X display `screen` (at the bottom left, away from the stamp and the
// square) when it is to capture that display: its own screen capture, the entire screen
// picked without a prompt (the source's name is in the pinned language).
std::unique_ptr<QProcess> startBrowser(const QUrl& url, const QString& profile,
                                       const QString& screen = {}) {
    QStringList args = {
        "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync",
        // Host candidates as they are: nothing here resolves .local names.
        "--disable-features=WebRtcHideLocalIpsWithMdns", "--user-data-dir=" + profile};
    // Chromium refuses to run as root with its sandbox.
    if (geteuid() == 0)
        args << "--no-sandbox";
    auto browser = std::make_unique<QProcess>();
    if (screen.isEmpty()) {
        args << "--headless=new";
    } else {
        args << "--lang=en-US"
             << "--auto-select-desktop-capture-source=Entire screen"
             << "--window-position=0,800"
             << "--window-size=640,240";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", screen);
        env.insert("LANGUAGE", "en_US");
        browser->setProcessEnvironment(env);
    }
    args << url.toString();
    browser->setProcessChannelMode(QProcess::SeparateChannels);
    browser->setStandardOutputFile(QProcess::nullDevice());
    browser->setStandardErrorFile(QProcess::nullDevice());
    browser->start("chromium", args);
    if (!browser->waitForStarted())
        return nullptr;
    return browser;
}

// Chromium to Chromium: a canvas stream, or ("chromium-screen") the X display captured by
// Chromium itself while our painter draws on it.
Outcome runChromium(const QString& self, const XServer& x, const QString& page, const Picture& pic,
                    const RunPlan& plan) {
    const bool onScreen = plan.source == "chromium-screen";
    QProcess painter;
    QTemporaryDir logs;
    const QString paintLog = logs.filePath("paints");
    if (onScreen) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", x.name());
        painter.setProcessEnvironment(env);
        painter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!startPainter(painter, self, pic, plan, paintLog))
            return failed("could not start the painter");
    }
    Session session;
    session.codec = plan.codec;
    session.onFirstPicture = plan.onFirstPicture;
    session.warmupMs = plan.warmupMs;
    session.measureMs = plan.measureMs;
    if (onScreen)
        session.xServer = x.pid();
    QWebSocketServer server("rtcbench", QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress::LocalHost, 0))
        return failed("no WebSocket port");
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    acceptPages(server, sockets, session);
    std::vector<std::unique_ptr<QTemporaryDir>> profiles;
    std::vector<std::unique_ptr<QProcess>> browsers;
    for (const char* role : {"recv", "send"}) {
        profiles.push_back(std::make_unique<QTemporaryDir>());
        const bool sender = std::string(role) == "send";
        auto browser =
            startBrowser(pageUrl(page, role, server.serverPort(), pic, plan),
                         profiles.back()->path(), sender && onScreen ? x.name() : QString());
        if (!browser)
            return failed("chromium did not start");
        (std::string(role) == "send" ? session.send : session.recv).pid = browser->processId();
        browsers.push_back(std::move(browser));
    }
    runUntilDone(session, plan.warmupMs + plan.measureMs + 40000);
    Outcome outcome = session.outcome;
    session.onDone = nullptr;
    for (auto& s : sockets) s->disconnect();
    for (auto& b : browsers) stopProcess(*b);
    stopProcess(painter);
    if (onScreen)
        outcome.paints = readPaints(paintLog);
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

// The figures of one run.
struct Figures {
    double fps = NAN;  // new pictures shown per second
    double p50 = NAN;
    double p95 = NAN;
    double paintToHook = NAN;  // p50: every paint with our painter, else frames seen by both
    double paintToHook95 = NAN;
    double hookToRender = NAN;  // p50, frames seen by both
    double sendCpu = NAN;       // ms per second
    double xCpu = NAN;
    double recvCpu = NAN;
    double kbps = NAN;
    double freezes = NAN;
    double frozenPct = NAN;  // share of the window spent in freezes
    double nacks = NAN;      // over the window
    double plis = NAN;
};

constexpr double kFreezeMs = 500;

struct Freezes {
    int count = 0;
    double ms = 0;
};

// Gaps of more than kFreezeMs between new pictures, the window's ends counting as pictures.
// Times are differences from the window's opening, taken modulo 2^32: the stamps' clock wraps.
Freezes freezesOf(const json& frames, std::uint32_t from, std::uint32_t to) {
    const auto since = [from](std::uint32_t at) { return double(std::int32_t(at - from)); };
    const double window = since(to);
    std::vector<double> shown{0, window};
    for (const auto& fr : frames) {
        const std::uint32_t at = fr[0].get<std::uint32_t>() + fr[1].get<std::uint32_t>();
        shown.push_back(std::clamp(since(at), 0.0, window));
    }
    std::sort(shown.begin(), shown.end());
    Freezes f;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        const double gap = shown[i] - shown[i - 1];
        if (gap > kFreezeMs) {
            ++f.count;
            f.ms += gap;
        }
    }
    return f;
}

// From each paint inside the window to the first frame (of [stamp, ms after it]) that shows
// it or a later paint: a paint that was held or never had a frame of its own counts until
// then. A paint that nothing shows before the window closes is left out. Times are taken
// from the window's opening, modulo 2^32 as the stamps.
std::vector<double> paintLatencies(const std::vector<std::uint32_t>& paints, const json& frames,
                                   std::uint32_t from, std::uint32_t to) {
    const auto since = [from](std::uint32_t at) { return std::int64_t(std::int32_t(at - from)); };
    std::vector<std::pair<std::int64_t, std::int64_t>> shown;  // stamp, when shown
    for (const auto& fr : frames) {
        const auto stamp = fr[0].get<std::uint32_t>();
        shown.emplace_back(since(stamp), since(stamp + fr[1].get<std::uint32_t>()));
    }
    std::sort(shown.begin(), shown.end());
    // The earliest showing of any stamp from each one on.
    for (std::size_t i = shown.size(); i-- > 1;)
        shown[i - 1].second = std::min(shown[i - 1].second, shown[i].second);
    std::vector<double> latencies;
    for (const auto paint : paints) {
        const std::int64_t at = since(paint);
        if (at < 0 || at > since(to))
            continue;
        const auto it = std::lower_bound(shown.begin(), shown.end(), std::pair{at, INT64_MIN});
        if (it != shown.end())
            latencies.push_back(double(it->second - at));
    }
    return latencies;
}

// On a still screen only the cost counts; fps is then every frame handed for display.
Figures figuresOf(const Outcome& o, bool still) {
    Figures f;
    if (!o.error.empty() || o.seconds <= 0)
        return f;
    f.sendCpu = 1000 * o.cpuSend / o.seconds;
    f.xCpu = 1000 * o.cpuX / o.seconds;
    f.recvCpu = 1000 * o.cpuRecv / o.seconds;
    f.kbps = o.bytes * 8 / 1000 / o.seconds;
    f.nacks = o.nacks;
    f.plis = o.plis;
    if (still) {
        f.fps = o.rendered / o.seconds;
        return f;
    }
    std::map<std::uint32_t, double> hookOf;
    for (const auto& h : o.hooks) hookOf[h[0].get<std::uint32_t>()] = h[1].get<double>();
    std::vector<double> latencies, toHook, fromHook;
    for (const auto& fr : o.frames) {
        const double latency = fr[1].get<double>();
        latencies.push_back(latency);
        const auto hit = hookOf.find(fr[0].get<std::uint32_t>());
        if (hit != hookOf.end()) {
            toHook.push_back(hit->second);
            fromHook.push_back(latency - hit->second);
        }
    }
    f.fps = double(latencies.size()) / o.seconds;
    const Freezes freezes = freezesOf(o.frames, o.from, o.to);
    f.freezes = freezes.count;
    f.frozenPct = o.to != o.from ? 100 * freezes.ms / double(o.to - o.from) : NAN;
    // With our painter's log every paint counts, not only those that had a frame.
    if (!o.paints.empty()) {
        latencies = paintLatencies(o.paints, o.frames, o.from, o.to);
        if (!o.hooks.empty())
            toHook = paintLatencies(o.paints, o.hooks, o.from, o.to);
    }
    f.p50 = percentile(latencies, 0.5);
    f.p95 = percentile(latencies, 0.95);
    f.paintToHook = percentile(toHook, 0.5);
    f.paintToHook95 = percentile(toHook, 0.95);
    f.hookToRender = percentile(fromHook, 0.5);
    return f;
}

std::string cell(double v, const char* format = "%.0f") {
    if (std::isnan(v))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

struct Row {
    std::string source;   // screen, still, synthetic, chromium, chromium-screen
    std::string painter;  // the rows with our painter: fill, upload
    double paintFps = 0;
    std::string codec;
    std::vector<Figures> runs;
    std::string error;
    std::string encoder;
    std::string size;
    bool painted() const { return source == "screen" || source == "chromium-screen"; }
    std::string name() const {
        const std::string what = source == "chromium" ? "chromium canvas" : source;
        return what + (painted() ? " " + painter + " " + cell(paintFps, "%.1f") : "") + " " + codec;
    }
    // The median over the rounds of one figure, and its spread.
    double median(double Figures::*field) const {
        std::vector<double> v;
        for (const auto& r : runs)
            if (!std::isnan(r.*field))
                v.push_back(r.*field);
        return percentile(v, 0.5);
    }
    std::pair<double, double> spread(double Figures::*field) const {
        std::vector<double> v;
        for (const auto& r : runs)
            if (!std::isnan(r.*field))
                v.push_back(r.*field);
        if (v.empty())
            return {NAN, NAN};
        return {*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
    }
};

std::string range(std::pair<double, double> r) {
    return cell(r.first) + "-" + cell(r.second);
}

void printTable(const std::vector<Row>& rows) {
    const char* format =
        "%-33s %9s %5s %5s %9s %5s %7s %6s %6s %6s %6s %6s %5s %6s %6s %7s %5s %4s  %s\n";
    std::printf(format, "configuration", "size", "fps", "p50", "p50 range", "p95", "freezes",
                "frozen", "->hook", "hk p95", "->rend", "send", "X", "send+X", "recv", "kbit/s",
                "NACK", "PLI", "encoder");
    for (const auto& r : rows) {
        if (!r.error.empty()) {
            std::printf("%-33s failed: %s\n", r.name().c_str(), r.error.c_str());
            continue;
        }
        const double send = r.median(&Figures::sendCpu);
        const double x = r.median(&Figures::xCpu);
        std::printf(
            format, r.name().c_str(), r.size.c_str(), cell(r.median(&Figures::fps), "%.1f").c_str(),
            cell(r.median(&Figures::p50)).c_str(), range(r.spread(&Figures::p50)).c_str(),
            cell(r.median(&Figures::p95)).c_str(), cell(r.median(&Figures::freezes)).c_str(),
            cell(r.median(&Figures::frozenPct), "%.0f%%").c_str(),
            cell(r.median(&Figures::paintToHook)).c_str(),
            cell(r.median(&Figures::paintToHook95)).c_str(),
            cell(r.median(&Figures::hookToRender)).c_str(), cell(send).c_str(), cell(x).c_str(),
            cell(send + (std::isnan(x) ? 0 : x)).c_str(), cell(r.median(&Figures::recvCpu)).c_str(),
            cell(r.median(&Figures::kbps), "%.1f").c_str(), cell(r.median(&Figures::nacks)).c_str(),
            cell(r.median(&Figures::plis)).c_str(), r.encoder.empty() ? "-" : r.encoder.c_str());
    }
    // Ours on the real screen next to Chromium's own capture of the same painter, and next
    // to its canvas stream, codec by codec.
    for (const auto& ours : rows) {
        if (ours.source != "screen" || !ours.error.empty())
            continue;
        for (const auto& theirs : rows) {
            const bool samePaint = theirs.source == "chromium-screen" &&
                                   theirs.painter == ours.painter &&
                                   theirs.paintFps == ours.paintFps;
            if (!(samePaint || theirs.source == "chromium") || theirs.codec != ours.codec ||
                !theirs.error.empty())
                continue;
            auto ratio = [&](double Figures::*f) {
                const double b = theirs.median(f);
                return cell(b > 0 ? ours.median(f) / b : NAN, "%.2f");
            };
            std::printf("ratio %s / %s: p50 %s, p95 %s, send CPU %s\n", ours.name().c_str(),
                        theirs.name().c_str(), ratio(&Figures::p50).c_str(),
                        ratio(&Figures::p95).c_str(), ratio(&Figures::sendCpu).c_str());
        }
    }
    std::fflush(stdout);
}

std::vector<std::string> splitList(const QString& text) {
    std::vector<std::string> out;
    for (const auto& part : text.split(',', Qt::SkipEmptyParts)) out.push_back(part.toStdString());
    return out;
}

std::optional<Picture> parseSize(const QString& text, bool busy) {
    const auto parts = text.split('x');
    if (parts.size() != 2 || parts[0].toInt() < 640 || parts[1].toInt() < 360)
        return std::nullopt;
    Picture picture;
    picture.width = parts[0].toInt();
    picture.height = parts[1].toInt();
    picture.busy = busy;
    return picture;
}

// The command line, of the harness and of the processes it starts ("--role").
struct Options {
    std::string role;
    std::string codec = "VP8";
    std::string source = "screen";
    std::string painter = "fill";  // the painter's own (--role paint)
    std::string paintLog;
    bool still = false;
    bool busy = false;
    RunPlan plan;
    int rounds = 1;
    std::vector<std::string> sizes = {"1920x1080"};
    std::vector<std::string> codecs = {"VP8", "H264"};
    std::vector<std::string> sources = {"screen", "still", "synthetic", "chromium",
                                        "chromium-screen"};
    std::vector<std::string> painters = {"fill", "upload"};
    std::vector<double> paintRates = {14, 15.2, 30};
    QString page;  // the baseline page; by default the one next to this source file
    int linkKbps = 0;
    double linkLoss = 0;
    lumora::rtc::RtcConfiguration peerConfiguration;  // a peer's, from the harness
};

// Each option that takes a value sets its field; false for a value it cannot take.
using Setter = std::function<bool(Options&, const QString&)>;

const std::map<QString, Setter>& setters() {
    auto text = [](std::string Options::*field) {
        return [field](Options& o, const QString& v) {
            o.*field = v.toStdString();
            return true;
        };
    };
    auto list = [](std::vector<std::string> Options::*field) {
        return [field](Options& o, const QString& v) {
            o.*field = splitList(v);
            return true;
        };
    };
    auto plan = [](int RunPlan::*field) {
        return [field](Options& o, const QString& v) {
            o.plan.*field = v.toInt();
            return true;
        };
    };
    // Of the TURN server given last.
    auto turn = [](std::optional<std::string> lumora::rtc::IceServerConfig::*field) {
        return [field](Options& o, const QString& v) {
            auto& servers = o.peerConfiguration.iceServers;
            if (!servers.empty())
                servers.back().*field = v.toStdString();
            return !servers.empty();
        };
    };
    static const std::map<QString, Setter> table = {
        {"--role", text(&Options::role)},
        {"--codec", text(&Options::codec)},
        {"--source", text(&Options::source)},
        {"--sizes", list(&Options::sizes)},
        {"--codecs", list(&Options::codecs)},
        {"--rows", list(&Options::sources)},
        {"--warmup-ms", plan(&RunPlan::warmupMs)},
        {"--measure-ms", plan(&RunPlan::measureMs)},
        {"--size",
         [](Options&, const QString& v) {
             const auto p = parseSize(v, false);
             if (p)
                 benchPicture = *p;
             return p.has_value();
         }},
        {"--painters", list(&Options::painters)},
        {"--painter", text(&Options::painter)},
        {"--paint-log", text(&Options::paintLog)},
        {"--paint-fps",
         [](Options& o, const QString& v) {
             o.paintRates.clear();
             for (const auto& rate : splitList(v)) o.paintRates.push_back(std::stod(rate));
             return !o.paintRates.empty() &&
                    std::all_of(o.paintRates.begin(), o.paintRates.end(),
                                [](double r) { return r >= 1 && r <= 120; });
         }},
        {"--rounds",
         [](Options& o, const QString& v) {
             o.rounds = std::max(1, v.toInt());
             return true;
         }},
        {"--page",
         [](Options& o, const QString& v) {
             o.page = v;
             return true;
         }},
        {"--link-kbps",
         [](Options& o, const QString& v) {
             o.linkKbps = v.toInt();
             return true;
         }},
        {"--link-loss",
         [](Options& o, const QString& v) {
             o.linkLoss = v.toDouble();
             return true;
         }},
        {"--turn",
         [](Options& o, const QString& v) {
             o.peerConfiguration.iceTransportPolicy = "relay";
             o.peerConfiguration.iceServers.push_back({{v.toStdString()}, "", ""});
             return true;
         }},
        {"--turn-user", turn(&lumora::rtc::IceServerConfig::username)},
        {"--turn-credential", turn(&lumora::rtc::IceServerConfig::credential)},
    };
    return table;
}

std::optional<Options> parseOptions(const QStringList& args) {
    Options options;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--still" || args[i] == "--busy") {
            (args[i] == "--still" ? options.still : options.busy) = true;
            continue;
        }
        const auto setter = setters().find(args[i]);
        if (setter == setters().end() || i + 1 == args.size() ||
            !setter->second(options, args[i + 1]))
            return std::nullopt;
        ++i;
    }
    benchPicture.busy = options.busy;
    return options;
}

// What every run of the harness shares.
struct Bench {
    QString self;  // this program, started again as painter and peers
    QString page;
    RunPlan plan;
    lumora::testkit::LossyLink* link = nullptr;  // when the runs go through it
};

void measureRow(Row& row, const Bench& bench, const XServer& x, const Picture& pic) {
    if (bench.link)
        bench.link->impair({});  // each run connects over a clean link
    RunPlan run = bench.plan;
    run.source = row.source;
    run.codec = row.codec;
    run.painter = row.painter;
    if (row.painted())
        run.paintFps = row.paintFps;
    const bool chromium = row.source.starts_with("chromium");
    const Outcome o = chromium ? runChromium(bench.self, x, bench.page, pic, run)
                               : runLumora(bench.self, x, pic, run);
    row.error = o.error;
    if (!o.error.empty())
        return;
    row.runs.push_back(figuresOf(o, row.source == "still"));
    row.encoder = o.encoder;
    row.size = std::to_string(o.width) + "x" + std::to_string(o.height);
}

// All rows at one screen size, then their table; an exit status.
int measureSize(const std::string& size, const Options& options, const Bench& bench) {
    const auto pic = parseSize(QString::fromStdString(size), options.busy);
    if (!pic) {
        std::fprintf(stderr, "bad size %s\n", size.c_str());
        return 2;
    }
    XServer x;
    if (!x.start(*pic)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    std::vector<Row> rows;
    for (const auto& codec : options.codecs) {
        for (const auto& source : options.sources) {
            Row row;
            row.source = source;
            row.codec = codec;
            if (source == "screen") {
                for (const auto& painter : options.painters)
                    for (const double fps : options.paintRates) {
                        row.painter = painter;
                        row.paintFps = fps;
                        rows.push_back(row);
                    }
            } else if (source == "chromium-screen") {
                // Against the true path: the uploading painter at a little over the capture rate.
                row.painter = "upload";
                row.paintFps = kBaselinePaintFps;
                rows.push_back(row);
            } else {
                rows.push_back(row);
            }
        }
    }
    // Rounds interleave the configurations so a burst of load elsewhere on the machine
    // spreads over all of them.
    for (int round = 0; round < options.rounds; ++round) {
        for (auto& row : rows) {
            if (!row.error.empty())
                continue;
            std::fprintf(stderr, "[rtcbench] %s round %d: %s\n", size.c_str(), round + 1,
                         row.name().c_str());
            measureRow(row, bench, x, *pic);
        }
    }
    std::printf("\n%s\n", size.c_str());
    printTable(rows);
    return 0;
}

// coturn behind the lossy link, which every run connects through.
struct ImpairedLink {
    lumora::testkit::TurnRelay turn;
    std::unique_ptr<lumora::testkit::LossyLink> link;
};

std::unique_ptr<ImpairedLink> startImpairedLink() {
    auto impaired = std::make_unique<ImpairedLink>();
    if (!impaired->turn.hasAddress() || !impaired->turn.running())
        return nullptr;
    impaired->link =
        std::make_unique<lumora::testkit::LossyLink>(impaired->turn.ip(), impaired->turn.port());
    return impaired;
}

template <typename T>
std::string joined(const std::vector<T>& items) {
    std::ostringstream out;
    for (std::size_t i = 0; i < items.size(); ++i) out << (i ? "," : "") << items[i];
    return out.str();
}

void printHeader(const Options& options) {
    const bool impaired = options.linkKbps > 0 || options.linkLoss > 0;
    const std::string rate =
        options.linkKbps > 0 ? std::to_string(options.linkKbps) + " kbit/s" : "unlimited rate";
    const std::string path = impaired ? "through coturn behind a link of " + rate + ", " +
                                            cell(options.linkLoss, "%.1f") + " % loss,"
                                      : std::string("on loopback");
    std::printf(
        "glass-to-glass %s at %d frames/s capture, %s picture, painters %s at %s frames/s, %d x %d "
        "ms measured after %d ms warm-up, %d of %ld CPUs usable\n",
        path.c_str(), kDefaultFps, options.busy ? "busy" : "plain",
        joined(options.painters).c_str(), joined(options.paintRates).c_str(), options.rounds,
        options.plan.measureMs, options.plan.warmupMs, lumora::rtc::gst::usableCpus(),
        sysconf(_SC_NPROCESSORS_ONLN));
}

void printLinkCounters(const lumora::testkit::LossyLink& link) {
    const auto c = link.counters();
    std::printf("link, all runs: %lld packets (%lld kB) carried towards the peers, %lld dropped\n",
                static_cast<long long>(c.forwardedPackets),
                static_cast<long long>(c.forwardedBytes / 1000),
                static_cast<long long>(c.droppedPackets));
}

void printLegend() {
    std::printf(
        "\nfps: new pictures shown per second (still rows: frames shown per second); p50/p95: ms "
        "from the paint to the frame handed for display (median over rounds, p50 range over "
        "rounds); freezes: new pictures more than %.0f ms after the one before (the window's "
        "ends count as pictures), frozen: share of the window in them; ->hook: paint to the "
        "engine's per-frame hook before the encoder, ->rend: hook to display (p50, same "
        "frames); CPU in ms per second: send and recv are whole process trees, X the X server "
        "(rows that capture it); kbit/s sent; NACK, PLI: the receiver's requests for "
        "retransmission and for a key frame over the window, as the sender counts them\n",
        kFreezeMs);
}

int runHarness(QCoreApplication& app, const Options& options) {
    Bench bench{app.applicationFilePath(), options.page, options.plan};
    if (bench.page.isEmpty())
        bench.page = QStringLiteral(LUMORA_SOURCE_DIR "/bench/web/baseline.html");
    std::unique_ptr<ImpairedLink> impaired;
    if (options.linkKbps > 0 || options.linkLoss > 0) {
        impaired = startImpairedLink();
        if (!impaired) {
            std::fprintf(stderr, "no TURN relay for the link (run inside the isolated network)\n");
            return 1;
        }
        bench.link = impaired->link.get();
        bench.plan.relay = impaired->turn.relayOnly(bench.link->port()).iceServers.front();
        const lumora::testkit::LinkImpairment bad{.lossPct = options.linkLoss,
                                                  .rateBps = std::int64_t(options.linkKbps) * 1000};
        bench.plan.onFirstPicture = [link = bench.link, bad] { link->impair(bad); };
    }
    printHeader(options);
    for (const auto& size : options.sizes) {
        if (const int status = measureSize(size, options, bench); status != 0)
            return status;
    }
    if (impaired)
        printLinkCounters(*impaired->link);
    printLegend();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        const auto options = parseOptions(app.arguments());
        if (!options) {
            std::fprintf(stderr,
                         "usage: rtc_latency_harness [--sizes WxH,...] [--codecs VP8,H264] "
                         "[--rows screen,still,synthetic,chromium] [--rounds N] [--warmup-ms N] "
                         "[--measure-ms N] [--painters fill,upload] [--paint-fps F,...] "
                         "[--page FILE] [--link-kbps N] "
                         "[--link-loss PCT] [--busy]\n");
            return 2;
        }
        if (options->role == "paint")
            return runPainter(options->paintRates.front(), options->still,
                              options->painter == "upload", options->paintLog);
        if (!options->role.empty())
            return runPeer(app, options->role, options->source, options->codec,
                           options->peerConfiguration);
        return runHarness(app, *options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rtc_latency_harness: %s\n", e.what());
        return 1;
    }
}
