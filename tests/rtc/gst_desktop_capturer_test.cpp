// Screen capture of the test X display: what it shows, at the asked rate while it changes and
// next to nothing while it is still, through the per-frame processor.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "gst_test_peers.h"
#include "rtc/gst/gst_media_stream.h"

// Xlib last: its macros clash with Qt's headers.
#include <X11/Xlib.h>

namespace lumora::rtc::gst::testing {
namespace {

// Paints the whole root window of the default screen in one colour.
class ScreenPainter {
public:
    ScreenPainter() : display_(XOpenDisplay(nullptr)) {}
    ~ScreenPainter() {
        if (display_)
            XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void fill(unsigned long rgb) {
        const Window root = DefaultRootWindow(display_);
        XSetWindowBackground(display_, root, rgb);
        XClearWindow(display_, root);
        XSync(display_, False);
    }
    void fillRect(unsigned long rgb, int x, int y, int w, int h) {
        const Window root = DefaultRootWindow(display_);
        GC gc = XCreateGC(display_, root, 0, nullptr);
        XSetForeground(display_, gc, rgb);
        XFillRectangle(display_, root, gc, x, y, unsigned(w), unsigned(h));
        XFreeGC(display_, gc);
        XSync(display_, False);
    }
    void movePointer(int x, int y) {
        XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
        XSync(display_, False);
    }

private:
    Display* display_;
};

struct CountingProcessor : FrameProcessor {
    std::atomic<int> frames = 0;
    std::atomic<bool> drop = false;
    std::atomic<int> width = 0, height = 0, strideY = 0;
    std::atomic<int> sampleY = -1;
    bool process(const I420Frame& f) override {
        width = f.width;
        height = f.height;
        strideY = f.strideY;
        sampleY = f.y[200 * f.strideY + 200];  // away from the pointer, which starts mid-screen
        ++frames;
        return !drop;
    }
};

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 24 && std::abs(qGreen(a) - qGreen(b)) < 24 &&
           std::abs(qBlue(a) - qBlue(b)) < 24;
}

class GstDesktopCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !painter.ok())
            GTEST_SKIP() << "needs the test X display";
    }
    ScreenPainter painter;
    GstEngine engine;
};

TEST_F(GstDesktopCapture, DeliversWhatTheDisplayShowsAtTheAskedRate) {
    const auto sources = QCoro::waitFor(engine.desktopCapturer().getSources());
    ASSERT_FALSE(sources.empty());
    EXPECT_EQ(sources.front().id, "screen:0");
    EXPECT_EQ(sources.front().kind, "screen");

    painter.fill(0xff0000);
    auto stream = awaitOrFail(engine.desktopCapturer().getDisplayMedia(
        {{"video",
          {{"deviceId", {{"exact", sources.front().id}}}, {"mandatory", {{"frameRate", 15.0}}}}},
         {"audio", false}}));
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->videoTracks().size(), 1u);
    auto track = stream->videoTracks().front();
    auto renderer = engine.createRenderer();
    bool first = false;
    renderer->onFirstFrame([&] { first = true; });
    renderer->setSource(stream);
    ASSERT_TRUE(waitUntil([&] { return first; }));
    EXPECT_EQ(renderer->videoSize(), QSize(1920, 1080));
    ASSERT_TRUE(
        waitUntil([&] { return near(renderer->latestFrame().pixel(200, 200), qRgb(255, 0, 0)); }));

    painter.fill(0x0000ff);
    EXPECT_TRUE(waitUntil(
        [&] { return near(renderer->latestFrame().pixel(200, 200), qRgb(0, 0, 255)); }, 3000));

    // A screen that changes faster than the asked rate is captured at that rate.
    auto processor = std::make_shared<CountingProcessor>();
    ASSERT_TRUE(engine.setFrameProcessor(track->id(), processor));
    std::atomic<bool> changing = true;
    std::thread animation([&] {
        ScreenPainter own;  // an X connection of this thread's own
        for (unsigned long shade = 0; changing; shade ^= 0x10) {
            own.fill(0x0000ff ^ shade);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    runFor(2000);
    changing = false;
    animation.join();
    EXPECT_GE(processor->frames.load(), 24);
    EXPECT_LE(processor->frames.load(), 34);
    EXPECT_EQ(processor->width.load(), 1920);
    EXPECT_EQ(processor->height.load(), 1080);
    EXPECT_GE(processor->strideY.load(), 1920);
    EXPECT_LT(processor->sampleY.load(), 50);  // blue is dark in luma

    // A still screen is not grabbed again; its last frame comes about once a second.
    runFor(300);
    processor->frames = 0;
    runFor(2000);
    EXPECT_GE(processor->frames.load(), 1);
    EXPECT_LE(processor->frames.load(), 3);

    // A small change shows at once and leaves the rest of the picture as it was.
    painter.fillRect(0xffffff, 1000, 600, 10, 10);
    EXPECT_TRUE(waitUntil(
        [&] { return near(renderer->latestFrame().pixel(1005, 605), qRgb(255, 255, 255)); }, 1000));
    EXPECT_TRUE(near(renderer->latestFrame().pixel(200, 200), qRgb(0, 0, 255)));

    // The pointer is drawn where it is, and moving it alone (no drawing) is followed.
    const QRgb under = renderer->latestFrame().pixel(1500, 300);
    painter.movePointer(1500, 300);
    EXPECT_TRUE(waitUntil([&] { return renderer->latestFrame().pixel(1500, 300) != under; }, 1000));
    painter.movePointer(100, 900);
    EXPECT_TRUE(waitUntil([&] { return renderer->latestFrame().pixel(1500, 300) == under; }, 1000));

    // A processor that drops every frame stops the track's frames; removing it resumes them.
    processor->drop = true;
    runFor(300);
    painter.fill(0x00ff00);
    runFor(800);
    EXPECT_TRUE(near(renderer->latestFrame().pixel(200, 200), qRgb(0, 0, 255)));
    ASSERT_TRUE(engine.setFrameProcessor(track->id(), nullptr));
    EXPECT_TRUE(waitUntil(
        [&] { return near(renderer->latestFrame().pixel(200, 200), qRgb(0, 255, 0)); }, 3000));

    track->stop();
    EXPECT_FALSE(engine.setFrameProcessor(track->id(), processor));
    EXPECT_FALSE(engine.setFrameProcessor("no-such-track", processor));
}

TEST_F(GstDesktopCapture, RefusesAnUnknownSource) {
    auto attempt = engine.desktopCapturer().getDisplayMedia(
        {{"video", {{"deviceId", {{"exact", "screen:7"}}}}}});
    EXPECT_TRUE(failsWithRtcError(std::move(attempt)));
}

}  // namespace
}  // namespace lumora::rtc::gst::testing
