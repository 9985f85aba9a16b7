// The screen filter: which frames the processor lets through over time (synthetic frames,
// a hand-driven clock), the channel over the fake engine, and a still test pattern on the
// real GStreamer engine.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "host/screen_filter.h"
#include "host/screen_processor.h"
#include "platform/local_messenger.h"
#include "rtc/fake/fake_engine.h"
#include "rtc/gst/gst_engine.h"
#include "tests/testkit/task_wait.h"

using lumora::host::ScreenFilter;
using lumora::host::ScreenProcessor;
using lumora::platform::LocalMessenger;
using lumora::platform::MethodResult;
using lumora::platform::MethodValue;
using lumora::rtc::I420Frame;
using lumora::testkit::waitOrThrow;

namespace {

// An I420 picture with padded rows, as capture pipelines hand them out.
struct Picture {
    Picture(int width, int height, int padding = 16)
        : width(width),
          height(height),
          strideY(width + padding),
          strideC((width + 1) / 2 + padding),
          y(static_cast<std::size_t>(strideY) * height, 16),
          u(static_cast<std::size_t>(strideC) * ((height + 1) / 2), 128),
          v(u) {}

    I420Frame frame() const {
        return I420Frame{.width = width,
                         .height = height,
                         .y = y.data(),
                         .u = u.data(),
                         .v = v.data(),
                         .strideY = strideY,
                         .strideU = strideC,
                         .strideV = strideC};
    }

    int width, height, strideY, strideC;
    std::vector<std::uint8_t> y, u, v;
};

struct Filtered {
    std::int64_t now = 0;
    ScreenProcessor processor{[this] { return now; }};

    // Frames every step ms from the current time up to until (exclusive); counts passes.
    int run(std::int64_t until, std::int64_t step, const std::function<I420Frame()>& next) {
        int passed = 0;
        for (; now < until; now += step) {
            passed += processor.process(next()) ? 1 : 0;
        }
        return passed;
    }
};

TEST(ScreenProcessor, LetsChangesThroughAndThinsAStillScreenToOneFrameASecond) {
    Picture screen(64, 48);
    Filtered f;
    // At 15 frames a second a caret that blinks every 500 ms keeps every frame coming.
    int n = 0;
    std::int64_t nextBlink = 0;
    const int passed = f.run(3000, 66, [&] {
        if (f.now >= nextBlink) {
            screen.y[10 * screen.strideY + 5] ^= 0xff;
            nextBlink += 500;
        }
        ++n;
        return screen.frame();
    });
    EXPECT_EQ(passed, n);

    // Still from t = 3000 (the last blink was at 2500): all frames for a second after the
    // last change, then one a second.
    const std::int64_t lastChange = 2500;
    std::vector<std::int64_t> passedAt;
    for (; f.now < 7000; f.now += 66) {
        if (f.processor.process(screen.frame())) {
            passedAt.push_back(f.now);
        }
    }
    const auto quiet = std::find_if(passedAt.begin(), passedAt.end(),
                                    [&](std::int64_t t) { return t > lastChange + 1000; });
    ASSERT_NE(quiet, passedAt.end());
    for (auto it = std::next(quiet); it != passedAt.end(); ++it) {
        EXPECT_GE(*it - *std::prev(it), 1000);
        EXPECT_LT(*it - *std::prev(it), 1100);
    }
    EXPECT_GE(passedAt.end() - quiet, 3);
    EXPECT_LE(passedAt.end() - quiet, 4);

    // A change passes at once, 100 ms after the last pass.
    f.now = passedAt.back() + 100;
    EXPECT_FALSE(f.processor.process(screen.frame()));
    screen.v[3] = 7;  // the last plane alone
    EXPECT_TRUE(f.processor.process(screen.frame()));
}

TEST(ScreenProcessor, ANewSizeOrRotationIsAChangeAndBadFramesPass) {
    Picture small(64, 48), large(65, 49);  // odd sizes round the chroma planes up
    Filtered f;
    EXPECT_TRUE(f.processor.process(small.frame()));
    f.now = 5000;
    EXPECT_TRUE(f.processor.process(small.frame()));  // the one frame of this second
    f.now = 5100;
    EXPECT_FALSE(f.processor.process(small.frame()));
    EXPECT_TRUE(f.processor.process(large.frame()));  // same picture, new size
    f.now = 7000;
    EXPECT_TRUE(f.processor.process(large.frame()));
    f.now = 7100;
    I420Frame turned = large.frame();
    turned.rotation = 90;
    EXPECT_TRUE(f.processor.process(turned));

    f.now = 9000;
    EXPECT_TRUE(f.processor.process(turned));
    f.now = 9100;
    I420Frame broken[5] = {turned, turned, turned, turned, turned};
    broken[0].u = nullptr;
    broken[1].strideY = turned.width - 1;
    broken[2].strideV = (turned.width + 1) / 2 - 1;
    broken[3].width = 0;
    broken[4].height = 8193;
    for (const I420Frame& bad : broken) {
        EXPECT_TRUE(f.processor.process(bad));
    }
    // The copy went with the bad frames: the next good one counts as changed.
    EXPECT_TRUE(f.processor.process(turned));
}

TEST(ScreenProcessor, ARowChangedOutsideThePictureIsNoChange) {
    Picture screen(64, 48);
    Filtered f;
    EXPECT_TRUE(f.processor.process(screen.frame()));
    f.now = 3000;
    EXPECT_TRUE(f.processor.process(screen.frame()));
    f.now = 3100;
    screen.y[5 * screen.strideY + 64] = 99;  // padding, not picture
    EXPECT_FALSE(f.processor.process(screen.frame()));
    screen.y[47 * screen.strideY + 63] = 99;  // the last pixel of the last row
    EXPECT_TRUE(f.processor.process(screen.frame()));
}

class FilterChannel : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            auto stream = waitOrThrow(engine.desktopCapturer().getDisplayMedia({}));
            tracks.push_back(stream->videoTracks().at(0)->id());
        }
    }
    MethodResult call(const std::string& method, MethodValue arg) {
        return waitOrThrow(messenger.invokeMethod("lumora/screen_filter", method, std::move(arg)));
    }

    lumora::rtc::fake::FakeEngine engine;
    LocalMessenger messenger;
    ScreenFilter filter{messenger, engine};
    std::vector<std::string> tracks;
};

TEST_F(FilterChannel, AttachMovesTheOneFilterAndDetachAlwaysAnswersTrue) {
    const auto yes = MethodResult::success(true), no = MethodResult::success(false);
    EXPECT_EQ(call("attach", tracks[0]), yes);
    const auto first = engine.frameProcessor(tracks[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(call("attach", tracks[0]), yes);
    EXPECT_EQ(engine.frameProcessor(tracks[0]), first);  // still the one processor

    EXPECT_EQ(call("attach", "no-such-track"), no);
    EXPECT_EQ(engine.frameProcessor(tracks[0]), first);  // the old attachment stays

    EXPECT_EQ(call("attach", tracks[1]), yes);
    EXPECT_EQ(engine.frameProcessor(tracks[0]), nullptr);
    EXPECT_NE(engine.frameProcessor(tracks[1]), nullptr);

    EXPECT_EQ(call("detach", tracks[0]), yes);  // not attached there: nothing changes
    EXPECT_NE(engine.frameProcessor(tracks[1]), nullptr);
    EXPECT_EQ(call("detach", tracks[1]), yes);
    EXPECT_EQ(engine.frameProcessor(tracks[1]), nullptr);
    EXPECT_EQ(filter.attachedTrack(), "");

    for (const MethodValue& bad : {MethodValue(""), MethodValue(7), MethodValue()}) {
        EXPECT_EQ(call("attach", bad), no);
        EXPECT_EQ(call("detach", bad), no);
    }
    EXPECT_TRUE(call("pause", tracks[0]).isNotImplemented());
}

TEST_F(FilterChannel, ClosingRemovesTheHandlerAndThenTheProcessor) {
    ASSERT_EQ(call("attach", tracks[0]), MethodResult::success(true));
    filter.close();
    EXPECT_FALSE(messenger.hasHandler("lumora/screen_filter"));
    EXPECT_EQ(engine.frameProcessor(tracks[0]), nullptr);
}

// A still test pattern captured at 15 frames a second: once the first second is over,
// about one frame a second reaches the track's subscribers.
TEST(ScreenFilterOnGStreamer, AStillPatternThinsToAboutOneFrameASecond) {
    lumora::rtc::gst::GstEngine engine;
    auto track = engine.createSourceTrack(
        "videotestsrc is-live=true pattern=checkers-8 ! video/x-raw,width=320,height=240", 15);
    LocalMessenger messenger;
    ScreenFilter filter(messenger, engine);
    ASSERT_EQ(waitOrThrow(messenger.invokeMethod("lumora/screen_filter", "attach", track->id())),
              MethodResult::success(true));
    std::atomic<int> frames = 0;
    lumora::testkit::waitFor([] { return false; }, 1500);
    const int key = track->subscribe([&](GstSample*) { ++frames; });
    lumora::testkit::waitFor([] { return false; }, 3000);
    track->unsubscribe(key);
    // 45 frames captured in these three seconds; about three let through.
    EXPECT_GE(frames.load(), 2);
    EXPECT_LE(frames.load(), 5);
    track->stop();
}

}  // namespace
