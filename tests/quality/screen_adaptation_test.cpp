// labels: quality rtc
// The device's screen sender on real GStreamer peers whose media crosses a lossy link (a
// forwarder in front of coturn, relay-only ICE): loss and a bandwidth cap move the profile.
#include <gtest/gtest.h>

#ifdef LUMORA_GST_ENGINE

#include <QElapsedTimer>

#include "app/device/screen_sender.h"
#include "core/system_clock.h"
#include "tests/rtc/gst_test_peers.h"
#include "tests/testkit/lossy_link.h"
#include "tests/testkit/turn_relay.h"

namespace lumora::device {
namespace {

using rtc::gst::testing::LoopbackPeers;
using rtc::gst::testing::runFor;
using rtc::gst::testing::waitUntil;

struct Rig {
    testkit::TurnRelay turn;
    std::unique_ptr<testkit::LossyLink> link;
    std::unique_ptr<LoopbackPeers> peers;
    core::SystemClock clock;
    std::unique_ptr<ScreenSender> sender;
    std::vector<qint64> frameTimes;  // ms since start, each decoded frame
    QElapsedTimer since;

    // Empty when it is ready, else why not.
    std::string start() {
        if (!turn.hasAddress())
            return "no LAN address";
        if (!turn.running())
            return "turnserver did not start";
        link = std::make_unique<testkit::LossyLink>(turn.ip(), turn.port());
        peers = std::make_unique<LoopbackPeers>(turn.relayOnly(link->port()));
        peers->negotiate(peers->engine.createSourceTrack(
            // Coarse noise: every frame costs the encoder most of its budget, as a busy screen
            // does, yet the weak profile's rate still holds it.
            "videotestsrc is-live=true pattern=snow ! video/x-raw,width=80,height=45 ! "
            "videoscale method=nearest-neighbour ! video/x-raw,width=640,height=360",
            15));
        if (!peers->waitConnected(20000))
            return "no connection through the link";
        since.start();
        if (!waitUntil([&] { return peers->answerer.renderer->hasSource(); }))
            return "no remote track";
        peers->answerer.renderer->onFrame([this] { frameTimes.push_back(since.elapsed()); });
        sender = std::make_unique<ScreenSender>(clock, peers->offerer.pc);
        sender->start();
        if (!waitUntil([&] { return sender->appliedProfile() == ScreenProfile::normal; }))
            return "normal limits never applied";
        return "";
    }
    // Seconds until the applied profile satisfies pred, or -1 after the time is up.
    double secondsUntil(const std::function<bool(ScreenProfile)>& pred, int timeoutMs) {
        QElapsedTimer t;
        t.start();
        const bool reached = waitUntil(
            [&] { return sender->appliedProfile() && pred(*sender->appliedProfile()); }, timeoutMs);
        return reached ? static_cast<double>(t.elapsed()) / 1000.0 : -1;
    }
    // The longest time without a decoded frame between two moments (ms since start).
    qint64 longestGap(qint64 from, qint64 to) const {
        qint64 last = from, gap = 0;
        for (qint64 t : frameTimes) {
            if (t < from || t > to)
                continue;
            gap = std::max(gap, t - last);
            last = t;
        }
        return std::max(gap, to - last);
    }
    ~Rig() {
        if (sender)
            sender->stop();
    }
};

// Receiver reports count what retransmissions could not repair: of a 10 % loss about 2 % is
// left, right at the limited profile's threshold. 20 % leaves more than they can hide.
TEST(ScreenAdaptation, LossRetransmissionsCannotHideLowersTheProfileAndItComesBackAfterwards) {
    Rig rig;
    if (const auto why = rig.start(); !why.empty()) {
        if (why == "no LAN address")
            GTEST_SKIP() << why;
        FAIL() << why << "\n" << rig.turn.log().right(2000).toStdString();
    }
    runFor(3000);
    EXPECT_EQ(rig.sender->appliedProfile(), ScreenProfile::normal);  // a clean link stays

    rig.link->impair({.lossPct = 20});
    const double down =
        rig.secondsUntil([](ScreenProfile p) { return p < ScreenProfile::normal; }, 15000);
    EXPECT_GE(down, 0) << "20 % loss never lowered the profile";
    runFor(3000);
    rig.link->impair({});
    const double up =
        rig.secondsUntil([](ScreenProfile p) { return p == ScreenProfile::normal; }, 45000);
    EXPECT_GE(up, 0) << "the profile stayed low after the loss ended";
}

// A hotel link and a mobile uplink: the sender keeps under the cap and the picture moves.
TEST(ScreenAdaptation, UnderACapTheSenderFitsAndThePictureMoves) {
    for (const std::int64_t cap : {1'000'000, 300'000}) {
        SCOPED_TRACE(testing::Message() << cap / 1000 << " kbit/s");
        Rig rig;
        if (const auto why = rig.start(); !why.empty()) {
            if (why == "no LAN address")
                GTEST_SKIP() << why;
            FAIL() << why << "\n" << rig.turn.log().right(2000).toStdString();
        }
        rig.link->impair({.rateBps = cap, .queueMs = 200});
        // Limited fits too once the encoder aims below the estimate.
        const double down =
            rig.secondsUntil([](ScreenProfile p) { return p < ScreenProfile::normal; }, 15000);
        ASSERT_GE(down, 0) << "the cap never lowered the profile";
        runFor(5000);  // the queue drains
        const auto before = rig.link->counters();
        const qint64 from = rig.since.elapsed();
        runFor(12000);
        const auto after = rig.link->counters();
        const qint64 to = rig.since.elapsed();
        const double sent = double(after.forwardedPackets - before.forwardedPackets);
        const double dropped = double(after.droppedPackets - before.droppedPackets);
        const double kbps = static_cast<double>(after.forwardedBytes - before.forwardedBytes) *
                            8.0 / static_cast<double>(to - from);
        const double dropShare = dropped / (sent + dropped);
        const qint64 gap = rig.longestGap(from, to);
        const std::string at = std::to_string(cap / 1000);
        RecordProperty("kbps" + at, std::to_string(kbps));
        RecordProperty("dropShare" + at, std::to_string(dropShare));
        RecordProperty("longestGapMs" + at, std::to_string(gap));
        EXPECT_LT(dropShare, 0.02) << "the sender overflows the link";
        EXPECT_LT(gap, 1000) << "the picture froze";
    }
}

}  // namespace
}  // namespace lumora::device
#endif
