#include "rtc/gst/damage_screen_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <gst/video/video.h>

#include "core/log.h"
#include "rtc/gst/frame_pacer.h"
#include "rtc/gst/gst_refs.h"
#include "rtc/gst/i420_converter.h"
#include "rtc/gst/usable_cpus.h"

// Xlib last: its macros (Bool, Status) break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include "platform/x11_error_trap.h"

namespace lumora::rtc::gst {

namespace {

// Beyond this many damaged rectangles their bounding box is cheaper to handle.
constexpr int kMostRects = 64;

// A drawing that arrives in parts (an uploaded image, then more of it) is taken whole: the
// grab waits until no new part came for this long, and never longer than the most.
constexpr std::int64_t kSettleQuietUs = 1500;
constexpr std::int64_t kSettleMostUs = 6000;

std::int64_t monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// What shmat returns on failure.
char* shmatFailed() {
    return reinterpret_cast<char*>(-1);  // NOLINT(performance-no-int-to-ptr): shmat's (void*)-1
}

// Whether a drawing that arrives in parts has all come in.
class DrawingSettle {
public:
    void drawn(std::int64_t nowUs) {
        if (!active_)
            fromUs_ = nowUs;
        active_ = true;
        untilUs_ = std::min(nowUs + kSettleQuietUs, fromUs_ + kSettleMostUs);
    }
    // True once, when a drawing has come in whole by now.
    bool settled(std::int64_t nowUs) {
        if (!active_ || nowUs < untilUs_)
            return false;
        active_ = false;
        return true;
    }
    bool active() const { return active_; }
    std::int64_t untilUs() const { return untilUs_; }

private:
    bool active_ = false;
    std::int64_t fromUs_ = 0;
    std::int64_t untilUs_ = 0;
};

// Sleeps for at most waitUs, less when the X connection or the wake-up has something.
void sleepUpTo(Display* display, int wake, std::int64_t waitUs) {
    if (XPending(display) > 0)
        return;
    waitUs = std::max<std::int64_t>(0, waitUs);
    const timespec timeout{static_cast<time_t>(waitUs / 1000000),
                           static_cast<long>(waitUs % 1000000) * 1000};
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}};
    ppoll(fds, 2, &timeout, nullptr);
}

// Past four threads a frame's conversion is shorter than waking them.
int converterThreads() {
    return std::min(4, usableCpus());
}

}  // namespace

struct DamageScreenSource::X {
    Display* display = nullptr;
    Window root = 0;
    int width = 0;  // of the frames: the screen cut to even sizes, as I420 wants
    int height = 0;
    XShmSegmentInfo shm{};
    XImage* image = nullptr;
    bool attached = false;
    Damage damage = 0;
    int damageEvent = 0;
    int fixesEvent = 0;
    XserverRegion region = 0;    // drawn on since the last grab
    XserverRegion reported = 0;  // the server's latest report
    GstVideoInfo info{};
    CapsPtr caps;
    std::vector<std::uint8_t> picture;  // the screen as I420 in info's layout, pointer left out
    std::unique_ptr<I420Converter> converter;  // in the matrix the caps name
    // The pointer: its image (premultiplied ARGB), hot spot and where it is.
    std::vector<std::uint32_t> cursor;
    int cursorWidth = 0, cursorHeight = 0, hotX = 0, hotY = 0;
    int pointerX = -1, pointerY = -1;
    bool cursorStale = true;

    ~X() {
        if (!display)
            return;
        for (XserverRegion r : {region, reported}) {
            if (r)
                XFixesDestroyRegion(display, r);
        }
        if (damage)
            XDamageDestroy(display, damage);
        releaseImage();
        XCloseDisplay(display);
    }

    // The shared image and the I420 picture for a screen of this size; false when the
    // server cannot share memory with us or the screen is not 32-bit BGRx.
    bool allocate(int screenWidth, int screenHeight, int framesPerSecond) {
        width = screenWidth & ~1;
        height = screenHeight & ~1;
        const int screen = DefaultScreen(display);
        image =
            XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                            ZPixmap, nullptr, &shm, width, height);
        if (!image || image->bits_per_pixel != 32 || image->red_mask != 0xff0000 ||
            image->blue_mask != 0xff || image->byte_order != LSBFirst)
            return false;
        shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height,
                           IPC_CREAT | 0600);
        if (shm.shmid < 0)
            return false;
        shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        shm.readOnly = False;
        if (shm.shmaddr != shmatFailed())
            attached = XShmAttach(display, &shm);
        XSync(display, False);
        // Marked for removal now: it goes away with the last detach, even after a crash.
        shmctl(shm.shmid, IPC_RMID, nullptr);
        if (!attached)
            return false;
        gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, width, height);
        // What a receiver assumes for this size, since VP8 cannot say: the default by size,
        // made studio range BT.709 or BT.601 so the converter has one of its two matrices.
        gst_video_colorimetry_from_string(&info.colorimetry,
                                          info.colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT709
                                              ? GST_VIDEO_COLORIMETRY_BT709
                                              : GST_VIDEO_COLORIMETRY_BT601);
        GST_VIDEO_INFO_FPS_N(&info) = framesPerSecond;
        GST_VIDEO_INFO_FPS_D(&info) = 1;
        caps.reset(gst_video_info_to_caps(&info));
        picture.assign(GST_VIDEO_INFO_SIZE(&info), 0);
        converter = std::make_unique<I420Converter>(converterThreads(), matrix());
        return true;
    }

    void releaseImage() {
        if (attached)
            XShmDetach(display, &shm);
        attached = false;
        if (image) {
            image->data = nullptr;  // the segment is not Xlib's to free
            XDestroyImage(image);
        }
        image = nullptr;
        if (shm.shmaddr && shm.shmaddr != shmatFailed())
            shmdt(shm.shmaddr);
        shm = {};
    }

    // True when the screen no longer has the size of the frames (a mode change).
    bool resized(int& screenWidth, int& screenHeight) {
        Window rootReturn = 0;
        int x = 0, y = 0;
        unsigned int w = 0, h = 0, border = 0, depth = 0;
        if (!XGetGeometry(display, root, &rootReturn, &x, &y, &w, &h, &border, &depth))
            return false;
        screenWidth = static_cast<int>(w);
        screenHeight = static_cast<int>(h);
        return (screenWidth & ~1) != width || (screenHeight & ~1) != height;
    }

    const YuvMatrix& matrix() const {
        return info.colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT709 ? YuvMatrix::bt709
                                                                       : YuvMatrix::bt601;
    }

    I420Planes planes(std::uint8_t* base) const {
        return {base + GST_VIDEO_INFO_PLANE_OFFSET(&info, 0),
                base + GST_VIDEO_INFO_PLANE_OFFSET(&info, 1),
                base + GST_VIDEO_INFO_PLANE_OFFSET(&info, 2),
                GST_VIDEO_INFO_PLANE_STRIDE(&info, 0),
                GST_VIDEO_INFO_PLANE_STRIDE(&info, 1),
                GST_VIDEO_INFO_PLANE_STRIDE(&info, 2)};
    }

    // Moves what the server reports as drawn into our own region, which re-arms its report:
    // the next drawing is reported at once even while this one waits for its grab.
    void collectDamage() {
        XDamageSubtract(display, damage, None, reported);
        XFixesUnionRegion(display, region, region, reported);
    }

    // What was drawn since the last call, as rectangles (the whole screen on the first).
    std::vector<PixelRect> takeDamage(bool whole) {
        collectDamage();
        int count = 0;
        XRectangle* rects = XFixesFetchRegion(display, region, &count);
        XFixesSetRegion(display, region, nullptr, 0);
        std::vector<PixelRect> out;
        if (whole || count > kMostRects) {
            int left = whole ? 0 : width, top = whole ? 0 : height, right = whole ? width : 0,
                bottom = whole ? height : 0;
            for (int i = 0; i < count; ++i) {
                left = std::min<int>(left, rects[i].x);
                top = std::min<int>(top, rects[i].y);
                right = std::max<int>(right, rects[i].x + rects[i].width);
                bottom = std::max<int>(bottom, rects[i].y + rects[i].height);
            }
            if (right > left && bottom > top)
                out.push_back({left, top, right - left, bottom - top});
        } else {
            for (int i = 0; i < count; ++i)
                out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
        }
        if (rects)
            XFree(rects);
        return out;
    }

    // Fetches the screen rows the rectangles cover into the shared image, band by band.
    void grabRows(const std::vector<PixelRect>& rects) {
        std::vector<std::pair<int, int>> bands;
        for (const auto& r : rects) {
            const PixelRect a = I420Converter::aligned(r, width, height);
            if (a.height > 0)
                bands.emplace_back(a.y, a.y + a.height);
        }
        std::sort(bands.begin(), bands.end());
        std::vector<std::pair<int, int>> merged;
        for (const auto& b : bands) {
            if (!merged.empty() && b.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, b.second);
            else
                merged.push_back(b);
        }
        for (const auto& [top, bottom] : merged) {
            // A view of the shared image's rows: the server writes it at its offset in the segment.
            XImage band = *image;
            band.height = bottom - top;
            band.data = image->data + static_cast<long>(top) * image->bytes_per_line;
            XShmGetImage(display, root, &band, 0, top, AllPlanes);
        }
    }

    // Polls where the pointer is; true when it moved.
    bool pointerMoved() {
        Window rootReturn = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display, root, &rootReturn, &child, &x, &y, &wx, &wy, &mask))
            return false;
        const bool moved = x != pointerX || y != pointerY;
        pointerX = x;
        pointerY = y;
        return moved;
    }

    void refreshCursor() {
        cursorStale = false;
        XFixesCursorImage* c = XFixesGetCursorImage(display);
        if (!c) {
            cursor.clear();
            return;
        }
        cursorWidth = c->width;
        cursorHeight = c->height;
        hotX = c->xhot;
        hotY = c->yhot;
        cursor.resize(static_cast<std::size_t>(c->width) * c->height);
        for (std::size_t i = 0; i < cursor.size(); ++i)
            cursor[i] = static_cast<std::uint32_t>(c->pixels[i]);
        XFree(c);
    }

    // Blends the pointer into an I420 frame of this screen.
    void drawCursor(const I420Planes& out) const {
        const YuvMatrix& m = matrix();
        const int left = pointerX - hotX;
        const int top = pointerY - hotY;
        for (int cy = 0; cy < cursorHeight; ++cy) {
            const int y = top + cy;
            if (y < 0 || y >= height)
                continue;
            for (int cx = 0; cx < cursorWidth; ++cx) {
                const int x = left + cx;
                const std::uint32_t p = cursor[static_cast<std::size_t>(cy) * cursorWidth + cx];
                const int a = static_cast<int>(p >> 24);
                if (x < 0 || x >= width || a == 0)
                    continue;
                // Premultiplied: back to the pixel's own colour before converting it.
                const int r = std::min(255, static_cast<int>((p >> 16) & 0xff) * 255 / a);
                const int g = std::min(255, static_cast<int>((p >> 8) & 0xff) * 255 / a);
                const int b = std::min(255, static_cast<int>(p & 0xff) * 255 / a);
                auto blend = [a](std::uint8_t& under, int over) {
                    under = static_cast<std::uint8_t>((over * a + under * (255 - a)) / 255);
                };
                blend(out.y[static_cast<long>(y) * out.strideY + x], m.luma(r, g, b));
                if ((x | y) % 2 == 0) {
                    blend(out.u[static_cast<long>(y / 2) * out.strideU + x / 2],
                          m.blueDifference(r, g, b));
                    blend(out.v[static_cast<long>(y / 2) * out.strideV + x / 2],
                          m.redDifference(r, g, b));
                }
            }
        }
    }

    // A new frame: the picture with the pointer drawn in.
    GstSample* frame(std::int64_t ptsMs) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        std::memcpy(map.data, picture.data(), picture.size());
        if (!cursor.empty())
            drawCursor(planes(map.data));
        gst_buffer_unmap(buffer, &map);
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(ptsMs) * GST_MSECOND;
        GstSample* sample = gst_sample_new(buffer, caps.get(), nullptr, nullptr);
        gst_buffer_unref(buffer);
        return sample;
    }

    // Takes the queued X events: drawing or a resize sets drawn, a new cursor shape moved.
    void drainEvents(bool& drawn, bool& moved) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == damageEvent + XDamageNotify) {
                collectDamage();
                drawn = true;
            } else if (event.type == ConfigureNotify) {
                drawn = true;
            } else if (event.type == fixesEvent + XFixesCursorNotify) {
                cursorStale = true;
                moved = true;
            }
        }
    }

    // Grabs and converts what was drawn on (everything when whole, or after a resize, which
    // sets whole); false when no image fits the new size.
    bool grabDamage(bool& whole, int framesPerSecond) {
        // A grab larger than the screen would be an X error, which ends the process.
        int screenWidth = 0, screenHeight = 0;
        if (resized(screenWidth, screenHeight)) {
            releaseImage();
            if (!allocate(screenWidth, screenHeight, framesPerSecond)) {
                return false;
            }
            whole = true;
        }
        const auto rects = takeDamage(whole);
        grabRows(rects);
        converter->convert(reinterpret_cast<const std::uint8_t*>(image->data),
                           image->bytes_per_line, width, height, rects, planes(picture.data()));
        return true;
    }
};

std::unique_ptr<DamageScreenSource> DamageScreenSource::open(const std::string& display,
                                                             int framesPerSecond) {
    auto x = std::make_unique<X>();
    x->display = XOpenDisplay(display.c_str());
    if (!x->display || framesPerSecond <= 0)
        return nullptr;
    Display* d = x->display;
    int damageError = 0, fixesError = 0;
    if (!XShmQueryExtension(d) || !XDamageQueryExtension(d, &x->damageEvent, &damageError) ||
        !XFixesQueryExtension(d, &x->fixesEvent, &fixesError))
        return nullptr;
    const int screen = DefaultScreen(d);
    x->root = RootWindow(d, screen);
    {
        // A display on another machine cannot reach our segment: refused, not fatal.
        platform::X11ErrorTrap trap(d);
        const bool allocated =
            x->allocate(DisplayWidth(d, screen), DisplayHeight(d, screen), framesPerSecond);
        if (trap.failed()) {
            x->attached = false;  // refused: nothing to detach
            return nullptr;
        }
        if (!allocated)
            return nullptr;
    }
    x->damage = XDamageCreate(d, x->root, XDamageReportNonEmpty);
    x->region = XFixesCreateRegion(d, nullptr, 0);
    x->reported = XFixesCreateRegion(d, nullptr, 0);
    XFixesSelectCursorInput(d, x->root, XFixesDisplayCursorNotifyMask);
    // A mode change resizes the root window.
    XSelectInput(d, x->root, StructureNotifyMask);
    XSync(d, False);
    return std::unique_ptr<DamageScreenSource>(
        new DamageScreenSource(std::move(x), framesPerSecond));
}

DamageScreenSource::DamageScreenSource(std::unique_ptr<X> x, int framesPerSecond)
    : x_(std::move(x)),
      framesPerSecond_(framesPerSecond),
      periodMs_(std::max(1, 1000 / framesPerSecond)) {}

DamageScreenSource::~DamageScreenSource() {
    stop();
}

void DamageScreenSource::start(Deliver deliver) {
    if (thread_.joinable())
        return;
    deliver_ = std::move(deliver);
    wake_ = eventfd(0, EFD_CLOEXEC);
    // From here on the X connection belongs to the capture thread alone.
    thread_ = std::thread([this] { run(); });
}

void DamageScreenSource::stop() {
    if (!thread_.joinable())
        return;
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
    thread_.join();
    close(wake_);
    wake_ = -1;
}

void DamageScreenSource::run() {
    X& x = *x_;
    Display* d = x.display;
    const std::int64_t origin = monotonicUs();
    const std::int64_t periodUs = std::int64_t{periodMs_} * 1000;
    FramePacer pacer(framesPerSecond_);
    std::int64_t lastDelivery = 0;
    std::int64_t lastPointerPoll = -periodUs;
    DrawingSettle settle;
    bool first = true;    // nothing grabbed yet: the whole screen is due
    bool damaged = true;  // drawn on since the last grab
    SamplePtr last;
    pacer.changed(0);
    while (!stopping_) {
        bool drawn = false;
        bool moved = false;  // the pointer moved or changed its shape
        x.drainEvents(drawn, moved);
        std::int64_t now = monotonicUs() - origin;
        if (now - lastPointerPoll >= periodUs) {
            lastPointerPoll = now;
            moved = x.pointerMoved() || moved;
        }
        if (drawn) {
            damaged = true;
            settle.drawn(now);
        }
        if (settle.settled(now) || moved)
            pacer.changed(now / 1000);
        if (!settle.active() && pacer.due(now / 1000)) {
            if (damaged && !x.grabDamage(first, framesPerSecond_)) {
                core::logLine("[rtc] screen capture stopped: no image for the new size");
                return;
            }
            if (x.cursorStale)
                x.refreshCursor();
            first = damaged = false;
            pacer.grabbed(now / 1000);
            last.reset(x.frame(now / 1000));
            lastDelivery = now;
            deliver_(last.get());
        } else if (!pacer.grabAt() && last &&
                   now - lastDelivery >= std::int64_t{kKeepAliveMs} * 1000) {
            lastDelivery = now;
            deliver_(last.get());
        }
        // Sleep until the next thing that can be due: the end of a drawing's settling, the
        // grab of a change the budget held back, or the next pointer poll (the keep-alive
        // falls on such a poll).
        now = monotonicUs() - origin;
        std::int64_t wait = lastPointerPoll + periodUs - now;
        if (settle.active())
            wait = std::min(wait, settle.untilUs() - now);
        else if (const auto at = pacer.grabAt())
            wait = std::min(wait, *at * 1000 - now);
        sleepUpTo(d, wake_, wait);
    }
}

}  // namespace lumora::rtc::gst
