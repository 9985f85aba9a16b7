// labels: quality
// The codec decision on a fake clock: the user's choice, a week-old record, the probe's
// answers, a probe that overruns, a session that goes away, and the 2.5-second limit.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/device/codec_preference.h"
#include "app/device/codec_probe.h"
#include "core/fake_clock.h"
#include "tests/testkit/fake_process_runner.h"
#include "tests/testkit/task_wait.h"

namespace lumora::device {
namespace {

using namespace std::chrono_literals;
using settings::VideoCodec;
using Days = std::chrono::duration<int, std::ratio<86400>>;

// Puts the decision into an optional the test can read at any moment: empty means not decided yet.
// The task is moved into this coroutine's frame and stays alive there; out is a reference and must
// outlive it.
QCoro::Task<void> into(QCoro::Task<VideoCodec> task, std::optional<VideoCodec>& out) {
    out = co_await std::move(task);
}

// Member order matters: settings is built on the store and runner on the clock, so those come
// first. Destruction runs backwards, so the running task is dropped before what it refers to.
struct CodecPreferenceTest : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<platform::PreferenceStore> store =
        platform::PreferenceStore::createAt(dir.filePath("prefs.ini").toStdString());
    settings::AppSettings settings{*store, dir.filePath("consent").toStdString()};
    core::FakeClock clock;
    testkit::FakeProcessRunner runner{clock};
    int currentAnswers = 1000;  // isCurrent answers true this many times
    std::optional<VideoCodec> result;
    std::optional<QCoro::Task<void>> running;

    void start(bool allowed, ProbeDevice probe = {}) {
        // An empty probe stands for the real probeDevice on the fake runner; a test passes its own
        // to control when the answer comes.
        if (!probe) {
            probe = [this](core::Duration t) { return probeDevice(runner, "lumora", t); };
        }
        // The task starts inside emplace() and runs to its first suspension, so a decision that
        // needs no waiting is in result when start() returns.
        running.emplace(into(preferredCodec(
                                 settings, allowed, [this] { return currentAnswers-- > 0; },
                                 clock.now(), clock, std::move(probe)),
                             result));
    }
};

// Each row sets up the choice, an optional earlier record and the probe's exit, then checks the
// codec, the stored record and the number of probe runs.
TEST_F(CodecPreferenceTest, ChoiceRecordAndProbe) {
    struct Case {
        const char* name;
        VideoCodec choice;
        // Empty means no record is saved before the decision.
        std::optional<int> recordDaysAgo;
        VideoCodec recordCodec;
        bool allowed;
        // Answers true this many times, then false. With 1, the first check passes and vp8 is
        // recorded, but the next one stops the decision before a process starts; with 0 nothing is
        // recorded.
        int currentAnswers;
        std::optional<int> exitCode;
        core::Duration exitDelay;
        VideoCodec expected;
        // Empty means that no probe time may have been stored.
        std::optional<VideoCodec> recordAfter;
        std::size_t probes;
    };
    // A record is used up to an age of 6 days, and at exactly 7 the probe runs again. Before
    // probing, vp8 is stored as a provisional result, which is why it remains after an unknown
    // exit code or a killed probe.
    const auto none = std::nullopt;
    // clang-format off
    const std::vector<Case> cases = {
        {"fixed choice, never probed", VideoCodec::h264, none, {}, true, 1000, 65, 0ms, VideoCodec::h264, none, 0},
        {"6-day-old record", VideoCodec::auto_, 6, VideoCodec::h265, true, 1000, 9, 0ms, VideoCodec::h265, VideoCodec::h265, 0},
        {"7-day-old record probes again", VideoCodec::auto_, 7, VideoCodec::h265, true, 1000, 9, 100ms, VideoCodec::vp9, VideoCodec::vp9, 1},
        {"unreadable record gives auto", VideoCodec::auto_, 1, VideoCodec::auto_, true, 1000, 9, 0ms, VideoCodec::auto_, VideoCodec::auto_, 0},
        {"exit 65 after 1.2 s", VideoCodec::auto_, none, {}, true, 1000, 65, 1200ms, VideoCodec::h265, VideoCodec::h265, 1},
        {"exit 8 keeps the provisional record", VideoCodec::auto_, none, {}, true, 1000, 8, 100ms, VideoCodec::vp8, VideoCodec::vp8, 1},
        {"unknown exit code", VideoCodec::auto_, none, {}, true, 1000, 1, 100ms, VideoCodec::vp8, VideoCodec::vp8, 1},
        {"probe never ends: killed", VideoCodec::auto_, none, {}, true, 1000, 65, 10s, VideoCodec::vp8, VideoCodec::vp8, 1},
        {"session gone before the probe starts", VideoCodec::auto_, none, {}, true, 1, 65, 0ms, VideoCodec::vp8, VideoCodec::vp8, 0},
        {"session already gone", VideoCodec::auto_, none, {}, true, 0, 65, 0ms, VideoCodec::auto_, none, 0},
        {"probing not allowed", VideoCodec::auto_, none, {}, false, 1000, 65, 0ms, VideoCodec::auto_, none, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        // A new directory, store and clock for each row, so that no record from an earlier row can
        // answer for this one.
        QTemporaryDir caseDir;
        auto caseStore =
            platform::PreferenceStore::createAt(caseDir.filePath("prefs.ini").toStdString());
        settings::AppSettings caseSettings(*caseStore, caseDir.filePath("consent").toStdString());
        core::FakeClock caseClock;
        testkit::FakeProcessRunner caseRunner(caseClock);
        caseSettings.setVideoCodec(c.choice);
        if (c.recordDaysAgo) {
            // The record must be stored before the decision starts, since the decision reads it.
            testkit::waitOrThrow(
                caseSettings.saveProbe(caseClock.now() - Days(*c.recordDaysAgo), c.recordCodec));
        }
        if (c.exitCode) {
            // Queued even in rows where no probe is expected; there calls() has to stay empty.
            caseRunner.pushExit(*c.exitCode, c.exitDelay);
        }
        int answers = c.currentAnswers;
        std::optional<VideoCodec> got;
        const auto startedAt = caseClock.now();
        auto task = into(
            preferredCodec(
                caseSettings, c.allowed, [&] { return answers-- > 0; }, caseClock.now(), caseClock,
                [&](core::Duration t) { return probeDevice(caseRunner, "lumora", t); }),
            got);
        // Long enough for the 1.2 s exit and the 2.5 s limit, but too short for the 10 s exit, so
        // that row can end by the limit alone.
        caseClock.advance(5s);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(caseRunner.calls().size(), c.probes) << c.name;
        if (c.recordAfter) {
            EXPECT_EQ(caseSettings.probeResult(), *c.recordAfter) << c.name;
        } else {
            EXPECT_EQ(caseSettings.probeTime(), std::nullopt) << c.name;
        }
        if (c.probes > 0) {
            EXPECT_EQ(caseRunner.calls()[0].args, std::vector<std::string>{"--probe-video"});
            EXPECT_EQ(caseRunner.calls()[0].timeLimit, 2500ms) << c.name;
            // The record is dated to the start of the decision and not to the exit: the probe that
            // takes 1.2 s still stores startedAt.
            EXPECT_EQ(caseSettings.probeTime(), startedAt) << c.name;
        }
    }
}

TEST_F(CodecPreferenceTest, TheWholeDecisionEndsAfterTwoAndAHalfSeconds) {
    // A probe that answers only after 3 s: the decision does not wait for it.
    start(true, [this](core::Duration) -> QCoro::Task<std::optional<std::string>> {
        // Sleeps on the same fake clock, 500 ms beyond the limit.
        co_await clock.sleep(3s);
        co_return std::string("H265");
    });
    clock.advance(2499ms);
    // Still undecided 1 ms before the limit; the provisional vp8 is not handed out early.
    EXPECT_EQ(result, std::nullopt);
    clock.advance(1ms);
    EXPECT_EQ(result, VideoCodec::vp8);
    // Moves to 3.5 s, past the answer at 3 s.
    clock.advance(1s);  // the late answer is ignored and not stored
    EXPECT_EQ(settings.probeResult(), VideoCodec::vp8);
    // Neither the limit's timer nor the probe's sleep may be left behind.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace lumora::device
