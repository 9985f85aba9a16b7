/*
 * Checks recording from file names up to the ten-minute limit, with no encoder and no real
 * waiting. The recorder drives a backend that calls "start", "frame" and "stop" on a message
 * channel, where a fake host answers with delays and errors the tests change as they go. launch()
 * runs a call up to its first wait and advancing the clock carries it on, so the usual order is:
 * set a delay or error, launch, look at the halfway state, advance, look at the outcome. All parts
 * share one FakeClock, which places each race to the millisecond.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/support/host_channel_recording_backend.h"
#include "app/support/recording_files.h"
#include "app/support/session_recorder.h"
#include "core/fake_clock.h"
#include "core/log.h"
#include "platform/local_messenger.h"
#include "tests/support/launch.h"
#include "tests/testkit/fake_process_runner.h"

using namespace std::chrono_literals;
using lumora::core::Duration;
using lumora::core::FakeClock;
using lumora::core::LogCapture;
using lumora::core::WallTime;
using lumora::platform::MethodResult;
using lumora::platform::MethodValue;
using namespace lumora::support;
namespace fs = std::filesystem;

namespace {

// Goes through the machine's own time zone, so the expected file names hold wherever the tests
// run.
WallTime localTime(int y, int mo, int d, int h, int mi, int s) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
    return WallTime(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

void touch(const fs::path& p) {
    std::ofstream(p) << "x";
}

// The host's recorder channel as far as the recorder can tell: ids from 1, frames
// counted, "stop" writes the file or fails when nothing came in. Each method can be made
// slow on the fake clock to open the windows where races happen.
struct FakeRecorderHost {
    // The handler captures this, so the host has to stay at one address for as long as its
    // messenger can call it.
    explicit FakeRecorderHost(FakeClock& fakeClock) : clock(fakeClock) {
        messenger.setMethodHandler("lumora/recorder", [this](std::string method, MethodValue args) {
            return handle(std::move(method), std::move(args));
        });
    }

    // A coroutine that may sleep in the middle, so it takes its arguments by value: references to
    // the caller's objects could dangle by the time it resumes. A method other than "start" and
    // "frame" is treated as "stop".
    QCoro::Task<MethodResult> handle(std::string method, MethodValue args) {
        calls.push_back(method);
        const Duration delay = method == "start"   ? startDelay
                               : method == "frame" ? frameDelay
                                                   : stopDelay;
        if (method == "frame") {
            // Noted before the delay, so a test can see a frame that is still on its way;
            // maxInFlight keeps the highest overlap reached.
            frames.push_back(args);
            maxInFlight = std::max(maxInFlight, ++inFlight);
        }
        if (delay.count() > 0) {
            co_await clock.sleep(delay);
        }
        if (method == "frame") {
            // Lowered before the error check, so a refused frame does not stay counted as in
            // flight.
            --inFlight;
            if (frameError) {
                co_return MethodResult::error("frame", *frameError);
            }
            co_return MethodResult::success();
        }
        if (method == "start") {
            if (startError) {
                co_return MethodResult::error("start", *startError);
            }
            lastStart = args;
            co_return MethodResult::success(nextId++);
        }
        // A frame error fails the stop too, as a full disk would, so no file appears in that case.
        if (frameError) {
            co_return MethodResult::error("stop", *frameError);  // failed while recording
        }
        // frames is kept across recordings, so this answer is given only while the host has
        // received no frame at all since it was created.
        if (frames.empty()) {
            co_return MethodResult::error("stop", "no frames were recorded");
        }
        touch(lastStart["path"].textOr());
        co_return MethodResult::success();
    }

    FakeClock& clock;
    lumora::platform::LocalMessenger messenger;
    std::vector<std::string> calls;
    std::vector<MethodValue> frames;
    MethodValue lastStart;
    std::optional<std::string> startError;
    std::optional<std::string> frameError;
    Duration startDelay{0}, frameDelay{0}, stopDelay{0};
    std::int32_t nextId = 1;
    int inFlight = 0, maxInFlight = 0;
};

}  // namespace

// Characters that file names forbid, and control characters, are dropped and not replaced: "a<b>",
// a tab and "c" give "abc". A label that ends up empty leaves a single space before the date. The
// one-digit month, day and times show the zero padding.
TEST(RecordingFiles, NamesCarryTheCleanedLabelAndTheLocalStartTime) {
    const WallTime t = localTime(2026, 3, 5, 9, 7, 3);
    struct Case {
        const char* label;
        const char* want;
    } cases[] = {
        {"Office PC", "Lumora Office PC 2026-03-05 09-07-03.mp4"},
        {"", "Lumora 2026-03-05 09-07-03.mp4"},
        {"\\/:*?\"<>|", "Lumora 2026-03-05 09-07-03.mp4"},
        {"  a<b>\tc\x01  ", "Lumora abc 2026-03-05 09-07-03.mp4"},
        {"Бухгалтерия: ПК №2", "Lumora Бухгалтерия ПК №2 2026-03-05 09-07-03.mp4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recordingFileName(c.label, t), c.want) << c.label;
    }
}

// A longer side above 1920 is scaled down first, then both sides are cut to a multiple of 16, with
// 16 as the least. 2560x1440 becomes 1920x1080, then 1920x1072; 1080x3840 becomes 540x1920, then
// 528x1920. Zero and negative sides end at 16.
TEST(RecordingFiles, SizesAreMultiplesOf16WithinTheChannelLimits) {
    struct Case {
        double w, h;
        int wantW, wantH;
    } cases[] = {
        {2560, 1440, 1920, 1072},  {1366, 768, 1360, 768},   {16, 9, 16, 16},
        {1080, 3840, 528, 1920},   {1920, 1080, 1920, 1072}, {0, -5, 16, 16},
        {1919.9, 31.99, 1904, 16},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowsRecordingSize(c.w, c.h), std::make_pair(c.wantW, c.wantH))
            << c.w << "x" << c.h;
    }
}

TEST(RecordingFiles, FolderFallsBackToVideosInTheProfileOrTheWorkingDirectory) {
#ifdef _WIN32
    const char* var = "USERPROFILE";
#else
    const char* var = "HOME";
#endif
    const char* saved = std::getenv(var);
    // Copied at once, because changing the environment may invalidate the pointer getenv returned.
    // The checks below do not stop the test on failure, so the variable is put back for later
    // tests either way.
    const std::string restore = saved != nullptr ? saved : "";
    EXPECT_EQ(recordingsFolder("/data/Videos"), (fs::path("/data/Videos") / "Lumora").string());
    setenv(var, "/home/someone", 1);
    EXPECT_EQ(recordingsFolder(""), (fs::path("/home/someone") / "Videos" / "Lumora").string());
    unsetenv(var);
    EXPECT_EQ(recordingsFolder(""), (fs::path(".") / "Videos" / "Lumora").string());
    if (saved != nullptr) {
        setenv(var, restore.c_str(), 1);
    }
}

// Numbering starts at 2, goes before the extension and moves on past numbers already taken.
TEST(RecordingFiles, ExistingFilesGetANumberedSibling) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    const std::string name = "Lumora X 2026-03-05 09-07-03.mp4";
    EXPECT_EQ(uniqueRecordingPath(folder.string(), name), (folder / name).string());
    touch(folder / name);
    EXPECT_EQ(uniqueRecordingPath(folder.string(), name),
              (folder / "Lumora X 2026-03-05 09-07-03 (2).mp4").string());
    touch(folder / "Lumora X 2026-03-05 09-07-03 (2).mp4");
    EXPECT_EQ(uniqueRecordingPath(folder.string(), name),
              (folder / "Lumora X 2026-03-05 09-07-03 (3).mp4").string());
}

// The clock is declared first because the host and runner are built on it, and the host before any
// backend that uses its messenger.
class RecorderTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeRecorderHost host{clock};
    lumora::testkit::FakeProcessRunner runner{clock};
    QTemporaryDir dir;
    // Two levels below the temporary directory and not created here; a test that needs a file in
    // it beforehand creates the folder itself.
    std::string folder = (fs::path(dir.path().toStdString()) / "Videos" / "Lumora").string();
    // Three different channel values, so red and blue swapped on the way to RGBA bytes would show.
    QImage picture = [] {
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(QColor(200, 10, 20));
        return image;
    }();
    bool hasPicture = true;
    int changes = 0;

    // The reported video size sets the recording's dimensions, while the pixels come from the
    // smaller picture. Clearing hasPicture yields a null image, which stands for no frame to
    // capture.
    std::unique_ptr<HostChannelRecordingBackend> makeBackend() {
        return std::make_unique<HostChannelRecordingBackend>(
            host.messenger, clock, runner, folder,
            HostChannelRecordingBackend::Sources{
                .videoSize =
                    [] {
                        return SizeF{1366, 768};
                    },
                .latestFrame = [this] { return hasPicture ? picture : QImage(); },
            });
    }
};

TEST_F(RecorderTest, BackendStartsAUniqueFileAndCapturesEvery125MsWithoutOverlap) {
    fs::create_directories(folder);
    touch(fs::path(folder) / "rec.mp4");
    auto backend = makeBackend();
    host.frameDelay = 300ms;  // slower than the tick: ticks must be skipped, not stacked
    auto started = launch(backend->start("rec.mp4"));
    ASSERT_TRUE(started->done());
    EXPECT_FALSE(started->failed());

    const MethodValue& args = host.lastStart;
    EXPECT_EQ(args["path"].textOr(), (fs::path(folder) / "rec (2).mp4").string());
    EXPECT_EQ(args["width"].intOr(), 1360);
    EXPECT_EQ(args["height"].intOr(), 768);
    // Eight frames a second matches the 125 ms tick.
    EXPECT_EQ(args["fps"].intOr(), 8);
    EXPECT_EQ(args["bitrate"].intOr(), 2000000);

    ASSERT_EQ(host.frames.size(), 1u) << "one capture at once";
    const MethodValue& frame = host.frames[0];
    EXPECT_EQ(frame["id"].intOr(), 1);
    EXPECT_EQ(frame["ms"].intOr(-1), 0);
    EXPECT_EQ(frame["width"].intOr(), 1360);
    // The 320x180 picture keeps its shape when scaled to the recording width: 1360 * 180 / 320 =
    // 765, three rows fewer than the 768 the recording was started with.
    EXPECT_EQ(frame["height"].intOr(), 765);
    ASSERT_NE(frame["rgba"].asBytes(), nullptr);
    const auto& rgba = *frame["rgba"].asBytes();
    ASSERT_EQ(rgba.size(), 1360u * 765 * 4);
    EXPECT_EQ((std::vector<int>{rgba[0], rgba[1], rgba[2], rgba[3]}),
              (std::vector<int>{200, 10, 20, 255}));

    clock.advance(1000ms);
    EXPECT_EQ(host.maxInFlight, 1);
    // Busy until 300, 675 (tick 375 took it), 1050: frames at 0, 375 and 750.
    ASSERT_EQ(host.frames.size(), 3u);
    EXPECT_EQ(host.frames[1]["ms"].intOr(), 375);
    EXPECT_EQ(host.frames[2]["ms"].intOr(), 750);

    host.frameDelay = 0ms;
    clock.advance(300ms);  // the frame in flight lands, then regular ticks again
    const auto count = host.frames.size();
    auto stopped = launch(backend->stop());
    ASSERT_TRUE(stopped->done());
    EXPECT_EQ(stopped->value(), SavedRecording{(fs::path(folder) / "rec (2).mp4").string()});
    clock.advance(1000ms);
    EXPECT_EQ(host.frames.size(), count) << "no captures after stop";
    // The capture timer has to be gone as well, not merely ticking without effect.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(RecorderTest, BackendReportsNotRecordingAndTheHostsErrors) {
    // Stopping before any start has to fail in the backend itself, with its own text rather than
    // the host's.
    auto backend = makeBackend();
    auto stopped = launch(backend->stop());
    EXPECT_EQ(stopped->error(), "not recording");

    host.startError = "width and height must be even and <= 1920";
    auto started = launch(backend->start("a.mp4"));
    EXPECT_EQ(started->error(), "width and height must be even and <= 1920");
    EXPECT_FALSE(backend->capturing());

    host.startError.reset();
    host.frameError = "write failed: No space left on device";
    int failures = 0;
    backend->onFailure([&] { ++failures; });
    LogCapture log;
    ASSERT_FALSE(launch(backend->start("b.mp4"))->failed());
    // Time for four more ticks. The single frame and single failure call below show that the first
    // refusal stopped the timer, so one full disk is not reported over and over.
    clock.advance(500ms);
    EXPECT_TRUE(log.contains("[recorder] frame: write failed: No space left on device"));
    EXPECT_EQ(host.frames.size(), 1u) << "a refused frame ends the captures";
    EXPECT_EQ(failures, 1);
    launch(backend->stop());

    lumora::platform::LocalMessenger nobody;
    HostChannelRecordingBackend orphan(nobody, clock, runner, folder, {});
    EXPECT_TRUE(launch(orphan.start("a.mp4"))->failed()) << "no host serving the channel";
}

// The 200 ms start leaves a window for two races: a second start is turned down at once, while a
// stop is kept until the start has finished. A single advance then completes both, and the host
// sees just one "start".
TEST_F(RecorderTest, SecondStartWhileStartingYieldsFalseAndStopWaitsForTheStart) {
    SessionRecorder recorder(makeBackend(), clock, [this] { ++changes; });
    host.startDelay = 200ms;
    auto first = launch(recorder.start("PC"));
    auto second = launch(recorder.start("PC"));
    ASSERT_TRUE(second->done());
    EXPECT_FALSE(second->value());
    EXPECT_TRUE(recorder.starting());
    auto stopped = launch(recorder.stop());
    EXPECT_FALSE(stopped->done());

    clock.advance(200ms);
    EXPECT_TRUE(first->value());
    ASSERT_TRUE(stopped->done());
    ASSERT_TRUE(stopped->value().has_value());
    EXPECT_TRUE(fs::exists(stopped->value()->path));
    EXPECT_EQ(recorder.pendingSaved(), stopped->value());
    EXPECT_FALSE(recorder.running());
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "start"), 1);
    EXPECT_GE(changes, 4);  // starting, started, stopping, stopped
}

// Both stops wait on one host call and get the same recording, so the file is not closed twice.
// The last stop comes when nothing is running and returns empty.
TEST_F(RecorderTest, SecondStopSharesTheFirstStopsResult) {
    SessionRecorder recorder(makeBackend(), clock, [this] { ++changes; });
    ASSERT_TRUE(launch(recorder.start("PC"))->value());
    host.stopDelay = 500ms;
    auto a = launch(recorder.stop());
    auto b = launch(recorder.stop());
    EXPECT_TRUE(recorder.stopping());
    EXPECT_FALSE(launch(recorder.start("PC"))->value()) << "no start while stopping";
    clock.advance(500ms);
    ASSERT_TRUE(a->done() && b->done());
    EXPECT_TRUE(a->value().has_value());
    EXPECT_EQ(a->value(), b->value());
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "stop"), 1);
    EXPECT_FALSE(launch(recorder.stop())->value().has_value()) << "idle: nothing to stop";
}

TEST_F(RecorderTest, LimitStopsAtExactlyTenMinutesAndElapsedNeverPassesIt) {
    SessionRecorder recorder(makeBackend(), clock, [this] { ++changes; });
    ASSERT_TRUE(launch(recorder.start("PC"))->value());
    hasPicture = false;  // one frame is enough; ten minutes of scaling would only cost time
    // The slow stop keeps the recorder in its stopping state from 10:00 to 10:03, so elapsed() can
    // be read at 10:02 and shown to stay at ten minutes.
    host.stopDelay = 3s;
    clock.advance(10min - 1ms);
    EXPECT_TRUE(recorder.running());
    EXPECT_FALSE(recorder.stopping());
    EXPECT_EQ(recorder.elapsed(), 10min - 1ms);
    clock.advance(1ms);
    EXPECT_TRUE(recorder.stopping());
    clock.advance(2s);
    EXPECT_EQ(recorder.elapsed(), Duration(10min)) << "capped while the limit stop runs";
    clock.advance(1s);
    EXPECT_FALSE(recorder.running());
    EXPECT_TRUE(recorder.atLimit());
    EXPECT_EQ(recorder.elapsed(), Duration(0));
    // Taking the saved recording also clears it, so it is handed over once.
    ASSERT_TRUE(recorder.takePendingSaved().has_value());
    EXPECT_FALSE(recorder.pendingSaved().has_value());

    ASSERT_TRUE(launch(recorder.start("PC"))->value());
    EXPECT_FALSE(recorder.atLimit()) << "a new recording clears the flag";
    host.stopDelay = 0ms;
    recorder.dispose();
    // Longer than the limit, so a timer that survived dispose() would have stopped the recording.
    // An explicit stop still works afterwards.
    clock.advance(11min);
    EXPECT_TRUE(recorder.running()) << "dispose cancels the limit timer";
    launch(recorder.stop());
}

TEST_F(RecorderTest, FailuresEndInALogLineAndTheUsersText) {
    LogCapture log;
    SessionRecorder recorder(makeBackend(), clock, [this] { ++changes; });
    // Set before the start, because a capture is made as soon as recording begins. The host then
    // has no frames and refuses the stop.
    hasPicture = false;  // stopped before a single frame could be taken
    ASSERT_TRUE(launch(recorder.start("PC"))->value());
    EXPECT_FALSE(launch(recorder.stop())->value().has_value());
    // The user gets a fixed text for the step that failed, saving or starting, while the host's
    // own reason goes only to the log.
    EXPECT_EQ(recorder.error(), "Не удалось сохранить запись");
    EXPECT_TRUE(log.contains("[recorder] stop: no frames were recorded"));
    EXPECT_FALSE(recorder.running());
    // The start created the folder, and a failed stop has to leave no file in it.
    EXPECT_TRUE(fs::is_empty(folder));

    host.startError = "cannot create directory: Permission denied";
    EXPECT_FALSE(launch(recorder.start("PC"))->value());
    EXPECT_EQ(recorder.error(), "Не удалось начать запись");
    EXPECT_TRUE(log.contains("[recorder] start: cannot create directory: Permission denied"));
    EXPECT_FALSE(recorder.running() || recorder.starting());

    host.startError.reset();
    ASSERT_TRUE(launch(recorder.start("PC"))->value());
    EXPECT_FALSE(recorder.error().has_value()) << "a new start clears the error";
    launch(recorder.stop());

    // The disk fills up: the next frame is refused and the recording stops right away,
    // not at the ten-minute limit.
    hasPicture = true;
    host.frameError = "write failed: No space left on device";
    // The start itself succeeds, since the host refuses only frames and the stop. The recorder
    // then ends on its own: the test makes no stop call, yet the host's last one is "stop".
    ASSERT_TRUE(launch(recorder.start("PC"))->value());
    clock.advance(125ms);
    EXPECT_FALSE(recorder.running());
    EXPECT_EQ(recorder.error(), "Не удалось сохранить запись");
    EXPECT_EQ(host.calls.back(), "stop");
}
