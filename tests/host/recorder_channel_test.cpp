// The recorder channel on real GStreamer, its files read back with a real demuxer and
// decoder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include <QImage>

#include "app/support/host_channel_recording_backend.h"
#include "core/log.h"
#include "core/system_clock.h"
#include "host/recorder_channel.h"
#include "platform/local_messenger.h"
#include "tests/host/mp4_reader.h"
#include "tests/testkit/fake_process_runner.h"
#include "tests/testkit/task_wait.h"

using lumora::host::RecorderChannel;
using lumora::host::RecordingFormat;
using lumora::host::RecordingFrame;
using lumora::host::RecordingWriter;
using lumora::hosttest::decodeMp4;
using lumora::hosttest::isDark;
using lumora::platform::LocalMessenger;
using lumora::platform::MethodResult;
using lumora::platform::MethodValue;
using lumora::testkit::waitOrThrow;
namespace fs = std::filesystem;

namespace {

// The defaults form a request that start accepts, so a test changes just the argument it is about.
// 8 fps matches the 125 ms step between frames used in these tests.
MethodValue startArgs(const std::string& path, int width = 320, int height = 240, int fps = 8,
                      int bitrate = 2'000'000) {
    return MethodValue::Map{
        {"path", path}, {"width", width}, {"height", height}, {"fps", fps}, {"bitrate", bitrate}};
}

// A picture of one colour, with a lighter square in the top-left quarter so that
// scaling and centring show.
MethodValue::Bytes picture(int width, int height, std::uint8_t shade) {
    // Rows are packed without padding, four bytes a pixel: 320 x 240 takes 307,200 bytes. The cast
    // comes first so that the product is computed in size_t rather than int.
    MethodValue::Bytes rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            // The mark covers a quarter of each side, 80 x 60 in a 320 x 240 picture. It differs
            // from the rest in red alone, 250 against 200, which is the channel the scaling test
            // compares.
            const bool mark = x < width / 4 && y < height / 4;
            p[0] = mark ? 250 : 200;
            p[1] = shade;
            p[2] = 60;
            p[3] = 255;
        }
    }
    return rgba;
}

// The byte count fits the stated size here, so a test that wants a malformed frame has to build or
// edit the map itself. ms is the capture time, not the time of the call.
MethodValue frameArgs(std::int32_t id, int width, int height, std::int64_t ms,
                      std::uint8_t shade = 100) {
    return MethodValue::Map{{"id", id},
                            {"rgba", picture(width, height, shade)},
                            {"width", width},
                            {"height", height},
                            {"ms", ms}};
}

MethodValue idArgs(std::int32_t id) {
    return MethodValue::Map{{"id", id}};
}

// Frames are pushed as the console does, a little apart, so the queue of four never fills.
void settle(int ms = 60) {
    // The condition is never true, so this is a plain delay of ms milliseconds.
    lumora::testkit::waitFor([] { return false; }, ms);
}

class Recorder : public testing::Test {
protected:
    // Waits for the answer before returning, so a test's calls reach the channel one after
    // another. An error answer comes back as a value to compare.
    MethodResult call(const std::string& method, MethodValue args) {
        return waitOrThrow(messenger.invokeMethod("lumora/recorder", method, std::move(args)));
    }
    std::int32_t startOk(const std::string& path, int width = 320, int height = 240) {
        const MethodResult r = call("start", startArgs(path, width, height));
        // The message is evaluated when the expectation fails, so error() is not touched on a
        // successful result.
        EXPECT_TRUE(r.isSuccess()) << r.error().message;
        return static_cast<std::int32_t>(r.value().intOr());
    }
    // n frames of the given size, 125 ms apart on the capture clock.
    void pushFrames(std::int32_t id, int n, int width = 320, int height = 240) {
        // Capture times start at 1000, not 0, so a recording that failed to subtract its first
        // frame's time would show it: five frames run from 1000 to 1500 and must end at 500 in the
        // file.
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(call("frame", frameArgs(id, width, height, 1000 + i * 125)).isSuccess());
            settle();
        }
    }
    std::string file(const std::string& name) const {
        return dir.filePath(name.c_str()).toStdString();
    }

    // Members are destroyed in reverse order: the recorder goes first, while the messenger it
    // refers to and the folder it writes into still exist.
    QTemporaryDir dir;
    LocalMessenger messenger;
    RecorderChannel recorder{messenger};
};

TEST_F(Recorder, StartChecksItsArgumentsInOrder) {
    const std::string ok = file("a.mp4");
    MethodValue missingFps = startArgs(ok);
    // A copy of the map, since erasing a key must leave the other arguments as they were.
    auto map = *missingFps.asMap();
    map.erase("fps");
    // The temporary stream closes at the end of the statement. A regular file now stands where the
    // last case needs a folder, so creating plain/sub fails.
    std::ofstream(file("plain")) << "x";
    // Each case breaks one rule, except the one with both an odd width and fps 0, which pins the
    // order: size is checked before fps. 1936 is even, so it can be refused for its width limit
    // alone.
    struct Case {
        const char* what;
        MethodValue args;
        std::string message;
    } cases[] = {
        {"no map", MethodValue("x"), "missing arguments"},
        {"odd height", startArgs(ok, 1280, 721), "width and height must be even and <= 1920"},
        {"too wide", startArgs(ok, 1936, 720), "width and height must be even and <= 1920"},
        {"zero width", startArgs(ok, 0, 720), "width and height must be even and <= 1920"},
        {"fps 0", startArgs(ok, 320, 240, 0), "invalid fps or bitrate"},
        {"fps 241", startArgs(ok, 320, 240, 241), "invalid fps or bitrate"},
        {"bitrate 0", startArgs(ok, 320, 240, 8, 0), "invalid fps or bitrate"},
        {"no fps", MethodValue(map), "invalid fps or bitrate"},
        {"odd size before bad fps", startArgs(ok, 321, 240, 0),
         "width and height must be even and <= 1920"},
        {"empty path", startArgs(""), "invalid path"},
        {"broken UTF-8", startArgs(dir.path().toStdString() + "/\xff\xfe.mp4"), "invalid path"},
        {"parent is a file", startArgs(file("plain/sub/a.mp4")),
         "cannot create directory: Not a directory"},
    };
    for (const auto& c : cases) {
        const MethodResult r = call("start", c.args);
        EXPECT_EQ(r, MethodResult::error("start", c.message)) << c.what;
    }
    // Most refused requests named this path, so a check made after creating the file would leave
    // it behind.
    EXPECT_FALSE(fs::exists(ok));
    EXPECT_TRUE(call("pause", MethodValue()).isNotImplemented());
}

TEST_F(Recorder, IdsCountUpAndAreNeverReused) {
    const std::int32_t first = startOk(file("one.mp4"));
    EXPECT_EQ(first, 1);
    // Stopping without a frame is an error and removes the file, yet the id stays used: the next
    // start gets 2.
    EXPECT_EQ(call("stop", idArgs(first)), MethodResult::error("stop", "no frames were recorded"));
    EXPECT_FALSE(fs::exists(file("one.mp4")));
    EXPECT_EQ(startOk(file("two.mp4")), 2);
    EXPECT_EQ(startOk(file("deeper/still/three.mp4")), 3);  // missing folders are made
    // The file is there as soon as start has answered, before any frame is pushed.
    EXPECT_TRUE(fs::exists(file("deeper/still/three.mp4")));
    // A failed start takes no id.
    EXPECT_TRUE(call("start", startArgs(file("two.mp4"))).isError());
    // two.mp4 exists since its own start, so the second start on it was refused. The count goes on
    // from 3 to 4 without a gap.
    EXPECT_EQ(startOk(file("four.mp4")), 4);
}

TEST_F(Recorder, AnExistingFileIsNeitherOverwrittenNorRemoved) {
    const std::string taken = file("taken.mp4");
    std::ofstream(taken) << "someone else's";
    const MethodResult r = call("start", startArgs(taken));
    EXPECT_EQ(r, MethodResult::error("start", "create file failed: File exists"));
    std::ifstream in(taken);
    // The content is compared, not just the file's presence, because opening it with truncation
    // would also destroy it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
}

TEST_F(Recorder, UnknownIdsAndBadFrames) {
    EXPECT_EQ(call("stop", idArgs(7)), MethodResult::error("stop", "unknown recording"));
    EXPECT_EQ(call("stop", MethodValue()), MethodResult::error("stop", "unknown recording"));
    // Unlike stop, a frame for an unknown id is answered with success.
    EXPECT_TRUE(call("frame", frameArgs(7, 320, 240, 0)).isSuccess());

    const std::int32_t id = startOk(file("bad.mp4"));
    // 100 bytes where 320 x 240 needs 307,200.
    MethodValue shortBytes = MethodValue::Map{
        {"id", id}, {"rgba", MethodValue::Bytes(100)}, {"width", 320}, {"height", 240}, {"ms", 0}};
    MethodValue tooLarge = frameArgs(id, 2, 2, 0);
    auto large = *tooLarge.asMap();
    // The width alone is changed, so the 16 bytes of the 2 x 2 picture no longer match it either.
    large["width"] = 16385;
    for (const MethodValue& bad : {shortBytes, MethodValue(large), MethodValue(7)}) {
        // Bad frames are answered with success too, so these answers prove nothing about dropping
        // them; the error from stop below does.
        EXPECT_TRUE(call("frame", bad).isSuccess());
    }
    // Not one of them was written.
    EXPECT_EQ(call("stop", idArgs(id)), MethodResult::error("stop", "no frames were recorded"));
    EXPECT_FALSE(fs::exists(file("bad.mp4")));
}

TEST_F(Recorder, FramesAreTimedByTheirCaptureTimeAndRepeatsDropped) {
    const std::int32_t id = startOk(file("timed.mp4"));
    // 5000 becomes 0 and 5250 becomes 250. The second 5250 repeats a time and 5100 goes backwards,
    // so both are dropped. 6000 becomes 1000, which leaves three frames.
    for (std::int64_t ms : {5000, 5250, 5250, 5100, 6000}) {
        EXPECT_TRUE(call("frame", frameArgs(id, 320, 240, ms)).isSuccess());
        settle();
    }
    ASSERT_TRUE(call("stop", idArgs(id)).isSuccess());
    const auto decoded = decodeMp4(file("timed.mp4"));
    ASSERT_TRUE(decoded.opened);
    EXPECT_EQ(decoded.frames, 3);
    EXPECT_EQ(decoded.lastPtsMs, 1000);  // the time line starts at the first frame
}

TEST_F(Recorder, FramesAreScaledToFitAndCentredWithBlackBars) {
    struct Case {
        int fw, fh;
        // 1920 x 1080 has the recording's shape and needs no bars. 1000 x 1000 is scaled by 0.72
        // to 720 x 720, leaving (1280 - 720) / 2 = 280 on either side.
        int barWidth;  // left and right, in the 1280 x 720 recording
    } cases[] = {{1920, 1080, 0}, {1000, 1000, 280}, {1280, 720, 0}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = file("fit" + std::to_string(n++) + ".mp4");
        const std::int32_t id = startOk(path, 1280, 720);
        pushFrames(id, 2, c.fw, c.fh);
        ASSERT_TRUE(call("stop", idArgs(id)).isSuccess());
        const auto decoded = decodeMp4(path);
        ASSERT_TRUE(decoded.opened) << c.fw;
        ASSERT_EQ(decoded.width, 1280);
        ASSERT_EQ(decoded.height, 720);
        const int picture = 1280 - 2 * c.barWidth;
        if (c.barWidth > 0) {
            // For 280-pixel bars the columns are 4, 272, 1008 and 1275. They keep a few pixels off
            // the picture's edge, where scaling and lossy coding blend the colours.
            for (int x : {4, c.barWidth - 8, 1280 - c.barWidth + 8, 1275}) {
                EXPECT_TRUE(isDark(decoded.rgbAt(x, 360))) << c.fw << " x=" << x;
            }
        }
        // Inside the picture: its own colour up to the edges, the marked quarter at its
        // top-left corner.
        for (int x : {c.barWidth + 8, 640, c.barWidth + picture - 8}) {
            // Row 600 lies below the mark, which ends at row 180, so these samples see the plain
            // colour.
            EXPECT_FALSE(isDark(decoded.rgbAt(x, 600))) << c.fw << " x=" << x;
        }
        // The mark is a quarter of the picture each way, so its centre is at one eighth: x = 280 +
        // 90 = 370, y = 90 for the square picture.
        const std::uint32_t mark = decoded.rgbAt(c.barWidth + picture / 8, 720 / 8);
        const std::uint32_t plain = decoded.rgbAt(c.barWidth + picture / 2, 720 / 2);
        // The source differs by 50 in red; asking for more than 25 leaves room for colour
        // conversion and compression.
        EXPECT_GT((mark >> 16) & 0xff, ((plain >> 16) & 0xff) + 25) << c.fw;
    }
}

TEST_F(Recorder, AFileCutBeforeItIsFinalisedStillPlays) {
    const std::string path = file("cut.mp4");
    const std::int32_t id = startOk(path);
    for (int i = 0; i < 40; ++i) {  // five seconds of recording time
        call("frame",
             frameArgs(id, 320, 240, std::int64_t{i} * 125, static_cast<std::uint8_t>(i * 6)));
        settle(20);
    }
    // What is on the disk now is what a crash would leave.
    const std::string cut = file("copy.mp4");
    lumora::hosttest::DecodedFile decoded;
    ASSERT_TRUE(lumora::testkit::waitFor(
        [&] {
            fs::copy_file(path, cut, fs::copy_options::overwrite_existing);
            decoded = decodeMp4(cut);
            return decoded.frames >= 8;
        },
        10000));
    EXPECT_EQ(decoded.width, 320);
    EXPECT_TRUE(call("stop", idArgs(id)).isSuccess());
}

TEST_F(Recorder, ClosingWhileRecordingFinalisesTheFiles) {
    const std::int32_t a = startOk(file("a.mp4"));
    const std::int32_t b = startOk(file("b.mp4"));
    // This recording gets no frames, so closing must remove its file while it finalises the other
    // two.
    const std::int32_t empty = startOk(file("empty.mp4"));
    (void)empty;
    for (std::int32_t id : {a, b}) {
        pushFrames(id, 5);
    }
    recorder.close();
    EXPECT_FALSE(messenger.hasHandler("lumora/recorder"));
    for (const char* name : {"a.mp4", "b.mp4"}) {
        const auto decoded = decodeMp4(file(name));
        EXPECT_TRUE(decoded.opened) << name;
        EXPECT_EQ(decoded.frames, 5) << name;
        EXPECT_EQ(decoded.lastPtsMs, 500) << name;
    }
    EXPECT_FALSE(fs::exists(file("empty.mp4")));
}

// The window closes while the encoder still works: what reached the disk plays, so it
// stays as a cut recording.
TEST_F(Recorder, ClosingBeforeTheEncoderFinishesKeepsACutRecording) {
    lumora::core::LogCapture log;
    const std::int32_t id = startOk(file("cut.mp4"));
    for (int i = 0; i < 40; ++i) {  // five seconds of recording time
        call("frame",
             frameArgs(id, 320, 240, std::int64_t{i} * 125, static_cast<std::uint8_t>(i * 6)));
        settle(20);
    }
    ASSERT_TRUE(lumora::testkit::waitFor(
        [&] {
            fs::copy_file(file("cut.mp4"), file("copy.mp4"), fs::copy_options::overwrite_existing);
            return decodeMp4(file("copy.mp4")).frames >= 8;
        },
        10000));
    recorder.close(std::chrono::milliseconds(0));
    const auto decoded = decodeMp4(file("cut.mp4"));
    EXPECT_TRUE(decoded.opened);
    EXPECT_GE(decoded.frames, 8);
    EXPECT_TRUE(log.contains("[recorder] " + file("cut.mp4") + " kept as a cut recording"))
        << testing::PrintToString(log.lines());
}

// The disk fills up while recording: the next frame says so, "stop" says it again and
// nothing is left behind.
TEST_F(Recorder, AWriteFailureIsReportedByTheNextFrame) {
    const std::int32_t id = startOk(file("full.mp4"), 640, 480);
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    MethodResult failed;
    for (int i = 0; i < 100 && !failed.isError(); ++i) {
        failed = call("frame", frameArgs(id, 640, 480, std::int64_t{i} * 125,
                                         static_cast<std::uint8_t>(i * 37)));
        settle(30);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.error().code, "frame");
    EXPECT_EQ(failed.error().message.rfind("write failed: ", 0), 0u) << failed.error().message;
    EXPECT_EQ(call("stop", idArgs(id)), MethodResult::error("stop", failed.error().message));
    EXPECT_FALSE(fs::exists(file("full.mp4")));
}

// The console's own recording backend against this channel: what it starts, pushes and
// stops is a file a player opens, the remote picture letterboxed into its size.
TEST_F(Recorder, TheConsolesBackendRecordsAPlayableFile) {
    const mode_t umask = ::umask(022);
    lumora::core::SystemClock clock;
    lumora::testkit::FakeProcessRunner runner(clock);
    QImage picture(800, 800, QImage::Format_RGB32);
    picture.fill(QColor(220, 120, 40));
    lumora::support::HostChannelRecordingBackend backend(
        messenger, clock, runner, dir.filePath("Lumora").toStdString(),
        {.videoSize =
             [] {
                 return lumora::support::SizeF{1280, 720};
             },
         .latestFrame = [&] { return picture; }});
    waitOrThrow(backend.start("Office PC.mp4"));
    lumora::testkit::waitFor([] { return false; }, 1100);  // about nine captures
    const lumora::support::SavedRecording saved = waitOrThrow(backend.stop());
    ::umask(umask);
    // A customer's screen: for this user alone, whatever the umask.
    for (const auto& [path, mode] :
         {std::pair{dir.filePath("Lumora").toStdString(), 0700u}, std::pair{saved.path, 0600u}}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, mode) << path;
    }
    const auto decoded = decodeMp4(saved.path);
    ASSERT_TRUE(decoded.opened);
    EXPECT_GE(decoded.frames, 5);
    // 800 x 800 in the 1280 x 720 recording: 720 x 720 between 280-pixel bars.
    EXPECT_TRUE(isDark(decoded.rgbAt(100, 360)));
    EXPECT_FALSE(isDark(decoded.rgbAt(640, 360)));
    EXPECT_TRUE(isDark(decoded.rgbAt(1180, 360)));
}

// A writer whose encoder never finishes: closing gives up on it after the limit and
// the writer goes, taking its file with it.
TEST(RecorderClose, WaitsForAStuckEncoderOnlyUpToTheLimit) {
    struct Stuck final : RecordingWriter {
        explicit Stuck(bool& goneFlag) : gone(goneFlag) {}
        ~Stuck() override { gone = true; }
        bool push(RecordingFrame) override { return true; }
        std::string failure() const override { return {}; }
        void finish(Done) override {}
        bool& gone;
    };
    bool gone = false;
    LocalMessenger messenger;
    RecorderChannel recorder(messenger,
                             [&](const RecordingFormat&, const RecordingWriter::Done& ready) {
                                 ready({});
                                 return std::make_unique<Stuck>(gone);
                             });
    QTemporaryDir dir;
    const MethodResult started = waitOrThrow(messenger.invokeMethod(
        "lumora/recorder", "start", startArgs(dir.filePath("s.mp4").toStdString())));
    ASSERT_EQ(started, MethodResult::success(1));
    recorder.close(std::chrono::milliseconds(50));
    EXPECT_TRUE(gone);
}

}  // namespace
