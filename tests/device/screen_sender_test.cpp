// labels: quality
// The sender's tick rules on a fake clock and the fake engine: first application without
// a reading, read-back mismatch and the 4-tick pause, errors, stop during a wait, one
// timer, and the large-screen scale.
#include <cmath>

#include <gtest/gtest.h>

#include "app/device/screen_sender.h"
#include "core/fake_clock.h"
#include "core/log.h"
#include "rtc/fake/fake_engine.h"
#include "tests/testkit/task_wait.h"

namespace lumora::device {
namespace {

using namespace std::chrono_literals;
using rtc::fake::Op;

// The exact parameters the sender should write for a profile. Bitrate and frame rate come from the
// production functions, so these comparisons follow a change of the limits.
rtc::RtpParameters limits(ScreenProfile p, double scale) {
    return {"maintain-resolution", {{true, maxBitrate(p), maxFramerate(p), scale}}};
}

// Holds one connection with an audio and a video sender, and a log capture that lasts for the
// whole test. Tests that loop over cases replace pc, call SetUp() again and clear the log where
// they check it. The engine is declared before pc because pc's initializer uses it.
struct ScreenSenderTest : ::testing::Test {
    core::FakeClock clock;
    rtc::fake::FakeEngine engine;
    std::shared_ptr<rtc::fake::FakePeerConnection> pc =
        std::dynamic_pointer_cast<rtc::fake::FakePeerConnection>(
            testkit::waitOrThrow(engine.createPeerConnection({})));
    std::shared_ptr<rtc::fake::FakeRtpSender> video;
    core::LogCapture log;

    void SetUp() override {
        // The audio track is added first, so code that took the first sender it found would write
        // the video limits to the wrong one.
        auto audio = std::make_shared<rtc::fake::FakeTrack>(nullptr, "mic", "audio");
        pc->addTrack(audio, nullptr);
        auto track = std::make_shared<rtc::fake::FakeTrack>(nullptr, "screen", "video");
        video = std::dynamic_pointer_cast<rtc::fake::FakeRtpSender>(pc->addTrack(track, nullptr));
    }
    // What the next readings show: round trip (s), bandwidth estimate, frame size.
    void network(double rttS, double availableBps, int width = 1280, int height = 720) {
        // The report stays in place until the next call, so each later tick reads the same values.
        // It has no loss figure, which leaves round trip and estimate to decide the profile. Round
        // trip is in seconds: 0.4 reaches the policy as 400.
        pc->setStats({{"P",
                       "candidate-pair",
                       0,
                       {{"selected", true},
                        {"currentRoundTripTime", rttS},
                        {"availableOutgoingBitrate", availableBps}}},
                      {"O",
                       "outbound-rtp",
                       0,
                       {{"kind", "video"}, {"frameWidth", width}, {"frameHeight", height}}}});
    }
    void good(int w = 1280, int h = 720) { network(0.04, 3'000'000, w, h); }
    void bad(int w = 1280, int h = 720) { network(0.4, 3'000'000, w, h); }  // rtt 400: weak
};

TEST_F(ScreenSenderTest, FirstTickAppliesNormalWithoutAReadingThenWritesOnlyOnChange) {
    ScreenSender sender(clock, pc);
    sender.start();
    // The first tick runs inside start() and takes no reading; it writes the limits of the
    // starting profile straight away.
    EXPECT_EQ(pc->statsCalls(), 0);
    ASSERT_EQ(video->setCalls().size(), 1u);
    EXPECT_EQ(video->setCalls()[0], limits(ScreenProfile::normal, 1.0));
    EXPECT_EQ(sender.appliedProfile(), ScreenProfile::normal);

    good();
    clock.advance(3s);
    // One reading for each tick of one second. The profile stays normal, so none of the three
    // ticks writes.
    EXPECT_EQ(pc->statsCalls(), 3);
    EXPECT_EQ(video->setCalls().size(), 1u);
    bad();
    clock.advance(1s);
    EXPECT_EQ(video->setCalls().size(), 1u);  // one bad reading is not enough
    clock.advance(1s);
    ASSERT_EQ(video->setCalls().size(), 2u);
    EXPECT_EQ(video->setCalls()[1], limits(ScreenProfile::weak, 1.0));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ScreenSenderTest, ParametersAlreadyInPlaceAreConfirmedWithoutAWrite) {
    // The sender compares what is in place with what it wants before writing. Equal parameters
    // count as applied, so appliedProfile is set without a write.
    video->setCurrent(limits(ScreenProfile::normal, 1.0));
    ScreenSender sender(clock, pc);
    sender.start();
    sender.start();  // a second start changes nothing
    EXPECT_TRUE(video->setCalls().empty());
    EXPECT_EQ(sender.appliedProfile(), ScreenProfile::normal);
    // A start() that did not notice the running timer would leave two here, and ticks would come
    // twice as often.
    EXPECT_EQ(clock.pendingTimers(), 1u);
    sender.stop();
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ScreenSenderTest, WhatTheSenderAlreadyCarriesCounts) {
    // These are the limits of the normal profile written out, with the scale left unset.
    const rtc::RtpEncodingParameters normal{true, 4'000'000, 15, std::nullopt};
    struct Case {
        const char* name;
        rtc::RtpParameters current;
        bool written;
    };
    const std::vector<Case> cases = {
        {"no scale counts as 1.0", {"maintain-resolution", {normal}}, false},
        {"limits under another preference", {"balanced", {normal}}, true},
        {"one encoding of two differs",
         {"maintain-resolution", {normal, {true, 4'000'000, 10, 1.0}}},
         true},
    };
    for (const auto& c : cases) {
        // The fake sender collects its writes, so each case needs a new connection. SetUp() then
        // points video at the new sender, which must happen before the parameters are set and the
        // ScreenSender is built.
        pc = std::dynamic_pointer_cast<rtc::fake::FakePeerConnection>(
            testkit::waitOrThrow(engine.createPeerConnection({})));
        SetUp();
        video->setCurrent(c.current);
        ScreenSender sender(clock, pc);
        sender.start();
        EXPECT_EQ(video->setCalls().size(), c.written ? 1u : 0u) << c.name;
        EXPECT_EQ(sender.appliedProfile(), ScreenProfile::normal) << c.name;
    }
}

TEST_F(ScreenSenderTest, UnconfirmedLimitsPauseFourTicksThenRetry) {
    struct Case {
        const char* name;
        bool accepting;
        bool readsBackOther;
    };
    // Three ways for a write to stay unconfirmed: the engine refuses it, accepts it but reads back
    // other limits, or throws. The third is picked out by its name below, since its flags are
    // those of a normal write.
    for (const Case& c : {Case{"refused", false, false}, Case{"read back differs", true, true},
                          Case{"throws", true, false}}) {
        log.clear();
        pc = std::dynamic_pointer_cast<rtc::fake::FakePeerConnection>(
            testkit::waitOrThrow(engine.createPeerConnection({})));
        SetUp();
        video->setAccepting(c.accepting);
        if (c.readsBackOther) {
            video->setReadBack(limits(ScreenProfile::limited, 1.0));
        }
        if (std::string(c.name) == "throws") {
            // Only the next write fails, so the retry after the pause meets a working engine.
            engine.failNext(Op::SetParameters, "engine busy");
        }
        ScreenSender sender(clock, pc);
        sender.start();
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"[device] video limits not confirmed"}))
            << c.name;
        EXPECT_EQ(sender.appliedProfile(), std::nullopt) << c.name;
        // The write in start() fails and sets a pause of four ticks. The ticks at 1 to 4 s use it
        // up without writing, and the one at 5 s tries again. The failed attempt counts as a
        // write, also when it threw.
        clock.advance(4s);
        EXPECT_EQ(video->setCalls().size(), 1u) << c.name;
        video->setAccepting(true);
        video->setReadBack(std::nullopt);
        clock.advance(1s);
        EXPECT_EQ(video->setCalls().size(), 2u) << c.name;
        EXPECT_EQ(sender.appliedProfile(), ScreenProfile::normal) << c.name;
    }
}

TEST_F(ScreenSenderTest, AFailedReadingPausesSilently) {
    ScreenSender sender(clock, pc);
    sender.start();
    bad();
    clock.advance(1s);
    // The first bad reading came at 1 s and this failure at 2 s. Ticks at 3 to 6 s are paused but
    // still feed the policy, so the write at 7 s is already the one for weak. Unlike an
    // unconfirmed write, a failed reading leaves nothing in the log.
    engine.failNext(Op::GetStats, "stats gone");
    clock.advance(1s);
    EXPECT_EQ(sender.pauseTicks(), 4);
    clock.advance(4s);  // the policy goes on learning during the pause: weak comes next
    EXPECT_EQ(video->setCalls().size(), 1u);
    clock.advance(1s);
    EXPECT_EQ(video->setCalls().back(), limits(ScreenProfile::weak, 1.0));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ScreenSenderTest, StopDuringAWaitEndsTheTickWithoutAWrite) {
    ScreenSender sender(clock, pc);
    sender.start();
    bad();
    clock.advance(1s);
    engine.setHold(Op::GetStats, true);
    clock.advance(1s);  // the second bad reading is on its way
    clock.advance(1s);  // busy: this tick returns at once
    // One call at 1 s and the held one at 2 s. The tick at 3 s found the earlier one unfinished
    // and did not read.
    EXPECT_EQ(pc->statsCalls(), 2);
    // Stopping comes before the release, so the waiting tick resumes on a stopped sender. It has
    // to check for that after the wait, or the second bad reading would now cause a write for
    // weak.
    sender.stop();
    engine.setHold(false);
    engine.releaseHeld();
    EXPECT_EQ(video->setCalls().size(), 1u);

    // The same with the write itself held: nothing is logged after the stop.
    ScreenSender second(clock, pc);
    video->setCurrent(limits(ScreenProfile::weak, 1.0));  // so normal must be written
    engine.setHold(Op::SetParameters, true);
    second.start();
    second.stop();
    // The held write completes only after stop(), so its result is neither recorded as applied nor
    // reported as unconfirmed.
    engine.releaseHeld();
    EXPECT_EQ(second.appliedProfile(), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ScreenSenderTest, LargeScreenIsScaledOnlyOnWeak) {
    ScreenSender sender(clock, pc);
    sender.start();
    // The frame is measured at full size here, which marks the screen as large. Two bad readings
    // lead to weak, and only then is the divisor 1.5 used.
    bad(2560, 1440);
    clock.advance(2s);
    EXPECT_EQ(video->setCalls().back(), limits(ScreenProfile::weak, 1.5));
    EXPECT_TRUE(sender.largeScreen());
    // With the divisor in force the frame is about 2560 / 1.5 wide. Taking that for the screen's
    // size would clear the flag and make the scale jump back and forth.
    good(1706, 960);  // the reduced frame does not clear the flag
    clock.advance(3s);
    EXPECT_EQ(video->setCalls().back(), limits(ScreenProfile::limited, 1.0));
    EXPECT_EQ(sender.appliedScale(), 1.0);

    // Once at scale 1.0 the flag is measured again: a full HD screen is never scaled.
    bad(1920, 1080);
    clock.advance(2s);
    EXPECT_FALSE(sender.largeScreen());
    EXPECT_EQ(video->setCalls().back(), limits(ScreenProfile::weak, 1.0));
}

// The engine reads the divisor back from the even frame size it scaled to.
TEST_F(ScreenSenderTest, TheScaleReadBackFromCommonLargeScreensIsConfirmed) {
    for (auto [w, h] : {std::pair{2560, 1440}, {3440, 1440}, {2560, 1600}, {3840, 2160}}) {
        log.clear();
        pc = std::dynamic_pointer_cast<rtc::fake::FakePeerConnection>(
            testkit::waitOrThrow(engine.createPeerConnection({})));
        SetUp();
        ScreenSender sender(clock, pc);
        sender.start();
        // For 2560 this gives lround(853.33) * 2 = 1706, and 2560 / 1706 is about 1.5006. For 3440
        // it gives 2294 and about 1.4996. The value read back can thus lie on either side of 1.5,
        // so the check needs a small tolerance.
        const int scaledWidth = static_cast<int>(std::lround(w / 1.5 / 2)) * 2;
        video->setReadBack(limits(ScreenProfile::weak, double(w) / scaledWidth));
        bad(w, h);
        clock.advance(2s);
        EXPECT_EQ(video->setCalls().back(), limits(ScreenProfile::weak, 1.5)) << w;
        // The applied scale is the one that was asked for, not the slightly different one read
        // back.
        EXPECT_EQ(sender.appliedScale(), 1.5) << w;
        EXPECT_EQ(sender.appliedProfile(), ScreenProfile::weak) << w;
        EXPECT_TRUE(log.lines().empty()) << w;
        // Back up at full size, but the engine keeps the reduced frame: that is no 1.0.
        video->setReadBack(limits(ScreenProfile::limited, double(w) / scaledWidth));
        good(scaledWidth, h * scaledWidth / w);
        clock.advance(3s);
        EXPECT_EQ(video->setCalls().back(), limits(ScreenProfile::limited, 1.0)) << w;
        // About 1.5 read back where 1.0 was wanted is far outside that tolerance, so the write is
        // reported although profile, bitrate and frame rate match.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"[device] video limits not confirmed"}))
            << w;
    }
}

TEST_F(ScreenSenderTest, AfterAnUnconfirmedWriteTheNextAttemptWritesAgain) {
    // The first write asks for normal but reads back as limited, so it is not confirmed and the
    // pause begins.
    video->setReadBack(limits(ScreenProfile::limited, 1.0));
    ScreenSender sender(clock, pc);
    sender.start();
    ASSERT_EQ(video->setCalls().size(), 1u);
    // The engine now reads back the wanted limits without having been told again.
    video->setReadBack(std::nullopt);
    // Matching parameters would normally be accepted without a write. After an unconfirmed write
    // that shortcut must not be taken, so the tick at 5 s writes again.
    video->setCurrent(limits(ScreenProfile::normal, 1.0));
    clock.advance(5s);
    ASSERT_EQ(video->setCalls().size(), 2u);
    EXPECT_EQ(video->setCalls()[1], limits(ScreenProfile::normal, 1.0));
    EXPECT_EQ(sender.appliedProfile(), ScreenProfile::normal);
}

TEST_F(ScreenSenderTest, ConnectionWithoutVideoSenderIsLeftAlone) {
    // This connection never gets a track, so there is no video sender to find. The ticks then do
    // nothing: no reading, no write and no log line.
    auto bare = std::dynamic_pointer_cast<rtc::fake::FakePeerConnection>(
        testkit::waitOrThrow(engine.createPeerConnection({})));
    ScreenSender sender(clock, bare);
    sender.start();
    clock.advance(3s);
    EXPECT_EQ(sender.appliedProfile(), std::nullopt);
    EXPECT_EQ(bare->statsCalls(), 0);
    EXPECT_TRUE(log.lines().empty());

    // And a sender whose parameters have no encodings: not applied, logged, paused.
    video->setCurrent({"balanced", {}});
    ScreenSender other(clock, pc);
    other.start();
    // There is no encoding to put limits in, so nothing is written, yet it is treated like a
    // failed attempt with the usual pause.
    EXPECT_TRUE(video->setCalls().empty());
    EXPECT_EQ(other.pauseTicks(), 4);
}

}  // namespace
}  // namespace lumora::device
