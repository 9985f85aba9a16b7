// Which codec the probe picks from measured candidates: the weights, ties, the time
// budget, hardware-only candidates, failures, and an engine without peer connections.
#include <gtest/gtest.h>

#include <map>

#include "host/probe/hardware_hevc.h"
#include "host/probe/probe_schedule.h"
#include "host/probe/probe_score.h"

namespace lumora::host {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// What measuring a candidate gives and how long it takes on the schedule's clock.
struct Measured {
    // Zero means the candidate failed; among the others the lowest weighted score wins.
    double score = 0;
    // The default is long on purpose of time accounting: a candidate a test leaves unlisted still
    // uses up 300 ms of the schedule's budget.
    Ms takes = 300ms;
    // True ends the whole schedule after this candidate, unlike a zero score, which only passes to
    // the next one.
    bool engineFailed = false;
};

// What one schedule did, turn by turn. The three vectors run in parallel: entry i of each belongs
// to the i-th candidate tried.
struct ScheduleRun {
    int exitCode = 0;
    std::vector<std::string> tried;
    std::vector<Ms> budgets;  // each turn's deadline minus its start
    // The exit code that would be given if the probe were cut off right after that candidate.
    std::vector<int> bestAfterEach;
};

// Runs the real schedule on a clock that moves only by each candidate's takes, so budgets come out
// exact and nothing sleeps. Both lambdas share now: the first reads it for the schedule, the
// second advances it.
ScheduleRun run(bool hardwareHevc, const std::map<std::string, Measured>& measured) {
    const ProbeClock::time_point start{};
    ProbeClock::time_point now = start;
    ProbeSchedule schedule(start, hardwareHevc);
    // 1 is the exit code when no candidate wins, so it stands until one scores.
    std::atomic<int> best{1};
    ScheduleRun r;
    r.exitCode = runProbeSchedule(
        schedule, best, [&] { return now; },
        [&](const ProbeCandidate& c, ProbeClock::time_point deadline) {
            r.tried.push_back(c.mimeType);
            // Taken before the clock advances below; afterwards it would be the time left over,
            // not the time given.
            r.budgets.push_back(std::chrono::duration_cast<Ms>(deadline - now));
            // A candidate's result is stored only after this callback returns, so the best code
            // after it is read as the next one starts. The first has no predecessor to read for.
            if (r.tried.size() > 1)
                r.bestAfterEach.push_back(best.load());
            const auto it = measured.find(c.mimeType);
            const Measured m = it == measured.end() ? Measured{} : it->second;
            // The deadline is not enforced here: a candidate whose takes exceeds its budget simply
            // overruns and leaves less for the rest.
            now += m.takes;
            return ProbeOutcome{m.score, m.engineFailed};
        });
    // No later candidate starts after the last one, so its entry is read here.
    r.bestAfterEach.push_back(best.load());
    return r;
}

using Tried = std::vector<std::string>;
const Tried kSoftware = {"video/VP8", "video/VP9", "video/H264"};

TEST(ProbeSchedule, PicksTheLowestWeightedScore) {
    struct Case {
        const char* name;
        bool hardwareHevc;
        std::map<std::string, Measured> measured;
        int exitCode;
    };
    // Unlisted candidates score 0 and take 300 ms, which matters for the AV1 row: VP8, VP9 and
    // H.264 use 900 of the 1170 ms, and the 270 left are enough to start AV1. With H.265 tried as
    // well, AV1 would never get its turn.
    const std::vector<Case> cases = {
        {"H.265 24 counts 19.2 and beats VP8 20",
         true,
         {{"video/H265", {24, 200ms}}, {"video/VP8", {20, 200ms}}},
         65},
        {"VP9 22.9 counts 19.923 and beats VP8 20",
         false,
         {{"video/VP8", {20, 200ms}}, {"video/VP9", {22.9, 200ms}}},
         9},
        {"VP9 23.0 counts 20.01 and VP8 stays",
         false,
         {{"video/VP8", {20, 200ms}}, {"video/VP9", {23.0, 200ms}}},
         8},
        {"a tie keeps the earlier candidate",
         false,
         {{"video/VP8", {20, 200ms}}, {"video/H264", {20, 200ms}}},
         8},
        {"a failed candidate never wins",
         false,
         {{"video/VP8", {0, 200ms}}, {"video/VP9", {50, 200ms}}},
         9},
        {"H.264 alone", false, {{"video/H264", {30, 200ms}}}, 64},
        {"AV1 when it is the only one to pass", false, {{"video/AV1", {30, 100ms}}}, 10},
        {"every candidate fails", true, {}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.hardwareHevc, c.measured).exitCode, c.exitCode) << c.name;
    }
}

TEST(ProbeSchedule, TriesCandidatesInOrderWithinTheBudget) {
    // Without a hardware encoder H.265 is not tried; each turn has 365 ms, VP8 440.
    ScheduleRun r = run(false, {{"video/VP8", {20, 100ms}},
                                {"video/VP9", {21, 100ms}},
                                {"video/H264", {22, 100ms}},
                                {"video/AV1", {0, 100ms}}});
    EXPECT_EQ(r.tried, (Tried{"video/VP8", "video/VP9", "video/H264", "video/AV1"}));
    // The turn limit applies even with time to spare: AV1 starts after 300 ms, with 870 of 1170
    // left, and still gets 365.
    EXPECT_EQ(r.budgets, (std::vector<Ms>{440ms, 365ms, 365ms, 365ms}));

    // 970 ms spent after H.264: 200 ms are left, too few to start AV1.
    r = run(true, {{"video/H265", {0, 250ms}},
                   {"video/VP8", {20, 300ms}},
                   {"video/VP9", {0, 200ms}},
                   {"video/H264", {0, 220ms}}});
    EXPECT_EQ(r.tried, (Tried{"video/H265", "video/VP8", "video/VP9", "video/H264"}));
    // VP8 is the only one that scored, so running out of time before AV1 still yields its code.
    EXPECT_EQ(r.exitCode, 8);

    // With 225 ms left a candidate still starts, its deadline cut to what the whole has left.
    r = run(false,
            {{"video/VP8", {0, 400ms}}, {"video/VP9", {0, 345ms}}, {"video/H264", {0, 200ms}}});
    EXPECT_EQ(r.tried, (Tried{"video/VP8", "video/VP9", "video/H264", "video/AV1"}));
    // 400 + 345 + 200 is 945 ms spent, and 1170 - 945 = 225, below the usual 365.
    EXPECT_EQ(r.budgets.back(), 225ms);
}

TEST(ProbeSchedule, KeepsTheBestCodeCurrentForTheWatchdog) {
    // VP9's 10 counts 8.7 and replaces VP8's 20; H.264's 30 changes nothing. The fourth entry
    // comes from AV1, unlisted here, which is tried and fails.
    const ScheduleRun r =
        run(false,
            {{"video/VP8", {20, 100ms}}, {"video/VP9", {10, 100ms}}, {"video/H264", {30, 100ms}}});
    // Seen as each later candidate starts, and at the end.
    EXPECT_EQ(r.bestAfterEach, (std::vector<int>{8, 9, 9, 9}));
}

TEST(ProbeSchedule, AnEngineWithoutPeerConnectionsEndsWithTheBestSoFar) {
    const ScheduleRun r = run(false, {{"video/VP8", {20, 100ms}}, {"video/VP9", {0, 100ms, true}}});
    // Only 200 ms are spent by then, so it is the engine failure and not the budget that keeps
    // H.264 and AV1 from being tried.
    EXPECT_EQ(r.tried, (Tried{"video/VP8", "video/VP9"}));
    EXPECT_EQ(r.exitCode, 8);
    EXPECT_EQ(run(false, {{"video/VP8", {0, 100ms, true}}}).exitCode, 1);
}

TEST(HardwareHevc, TriedOnlyWithAMediaFoundationEncoderAndHardwareForIt) {
    struct Case {
        const char* encoder;
        bool hardware;
        bool tried;
        bool systemAsked;
    };
    const std::vector<Case> cases = {
        // x265 does the work: the hardware check can never be true of the result.
        {"x265enc tune=zerolatency speed-preset=ultrafast", true, false, false},
        {"", true, false, false},
        {"mfh265enc low-latency=true", true, true, true},
        {"mfh265enc", false, false, true},
    };
    for (const auto& c : cases) {
        // Records whether the hardware question was put at all: it must be skipped when the
        // encoder's name already rules H.265 out, as in the first two rows.
        bool asked = false;
        const bool tried = hevcWorthProbing(c.encoder, [&] {
            asked = true;
            return c.hardware;
        });
        EXPECT_EQ(tried, c.tried) << c.encoder;
        EXPECT_EQ(asked, c.systemAsked) << c.encoder;
    }
    // This engine encodes H.265 with x265: the probe never tries it, whatever the system has.
    EXPECT_FALSE(probeHardwareHevc());
}

TEST(ProbeScore, FailsSlowOrUnmatchedCodecsAndWeighsTheRest) {
    // Each case gets a fresh copy of one good measurement with only the named fields changed, so a
    // zero score can be traced to that change.
    auto measured = [](auto change) {
        CodecMeasurement m{"video/VP8", "video/VP8", true, 8, 8, 80, 40, 30, 256};
        change(m);
        return m;
    };
    struct Case {
        const char* name;
        CodecMeasurement m;
        double score;
    };
    const std::vector<Case> cases = {
        {"(256 + 80 + 40) / 8 + 0.25 x 30", measured([](auto&) {}), 54.5},
        {"not matched", measured([](auto& m) { m.matched = false; }), 0},
        {"two frames encoded", measured([](auto& m) { m.encoded = 2; }), 0},
        {"three frames encoded", measured([](auto& m) {
             m.encoded = 3;
             // Shortened along with the frame count: 256 ms over three frames would be 85 ms apart
             // and fail the 67 ms limit. At 96 ms they are 32 apart, and the score is 216 / 3 +
             // 7.5 = 79.5.
             m.elapsedMs = 96;
         }),
         (96 + 80 + 40) / 3.0 + 7.5},
        {"encoding slower than 67 ms a frame", measured([](auto& m) { m.encodeMs = 537; }), 0},
        {"encoding at 67 ms a frame", measured([](auto& m) { m.encodeMs = 536; }),
         (256 + 80 + 536) / 8.0 + 7.5},
        {"frames arriving slower than 67 ms apart", measured([](auto& m) { m.elapsedMs = 537; }),
         0},
    };
    for (const auto& c : cases) {
        // The limits are inclusive: over 8 frames, 536 ms is exactly 67 a frame and scores, while
        // 537 is 67.125 and gives 0.
        EXPECT_DOUBLE_EQ(probeScore(c.m), c.score) << c.name;
    }
    // The times printed are totals over the run, not per frame: encode is 40.0, not 5.0. The line
    // carries its own newline.
    EXPECT_EQ(probeResultLine(measured([](auto&) {})),
              "probe video/VP8 actual=video/VP8 matched=1 encoded=8 decoded=8 cpu=80.0 "
              "encode=40.0 first=30.0 ms\n");
}

}  // namespace
}  // namespace lumora::host
