// The fake engine's behaviour other tests lean on: leak accounting, scripted failures,
// held steps racing a close, and two joined connections talking in memory.
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "rtc/fake/fake_engine.h"
#include "tests/testkit/task_wait.h"

namespace lumora::rtc::fake {
namespace {

// Exercises the in-memory engine through its public calls: what it lists as open, how a scripted
// failure or refusal reaches the caller, and how events travel between two joined connections.
// Asynchronous steps mostly go through testkit::waitOrThrow, which returns the result or lets the
// step's RtcError out. A step put on hold stays suspended until releaseHeld, and traffic between
// joined connections waits for flush, so the tests decide the order of things. The processor here
// refuses every frame, which pushFrame passes on as false.
struct DropAll : FrameProcessor {
    bool process(const I420Frame&) override { return false; }
};

// The downcast opens up the fake's own controls, such as setStats and closeCalls. It would give
// null for another connection type, and callers use the result unchecked.
std::shared_ptr<FakePeerConnection> makePc(FakeEngine& engine) {
    auto pc = testkit::waitOrThrow(engine.createPeerConnection({}));
    return std::dynamic_pointer_cast<FakePeerConnection>(pc);
}

TEST(FakeEngine, ReportsWhatIsLeftOpenUntilEverythingIsReleased) {
    FakeEngine engine;
    auto pc = makePc(engine);
    auto channel = pc->createDataChannel("control", {});
    auto stream = testkit::waitOrThrow(engine.desktopCapturer().getDisplayMedia(
        {{"video", {{"deviceId", {{"exact", "screen:0"}}}}}}));
    auto track = stream->videoTracks().at(0);
    pc->addTrack(track, stream);
    EXPECT_TRUE(engine.pushFrame(track->id(), {}));
    EXPECT_TRUE(engine.setFrameProcessor(track->id(), std::make_shared<DropAll>()));
    EXPECT_FALSE(engine.pushFrame(track->id(), {}));
    auto renderer = engine.createRenderer();

    // The whole string is compared, so the wording and order of the list are part of what other
    // tests can rely on.
    EXPECT_EQ(engine.describeOpen(),
              "peer connection pc1, data channel \"control\" on pc1, video track screen1, "
              "frame processor on screen1, renderer 2");

    pc->close();    // closes its channels too
    track->stop();  // and the engine drops the track's processor
    // channel and track are still held by this test, so the list follows close() and stop(), not
    // the lifetime of the pointers. The renderer belongs to neither and needs its own release.
    EXPECT_EQ(engine.describeOpen(), "renderer 2");
    EXPECT_FALSE(engine.setFrameProcessor(track->id(), nullptr));
    renderer->release();
    EXPECT_EQ(engine.describeOpen(), "nothing open");
    EXPECT_EQ(engine.lastPeerConnection()->closeCalls(), 1);
}

TEST(FakeEngine, ScriptedFailuresAndSenderAnswers) {
    FakeEngine engine;
    // The failure is tied to one operation, so creating the connection in between neither fails
    // nor uses it up.
    engine.failNext(Op::CreateOffer, "no codecs");
    auto pc = makePc(engine);
    try {
        testkit::waitOrThrow(pc->createOffer());
        // Reached only if no exception came; the try block is used instead of EXPECT_THROW because
        // the message is checked too.
        FAIL() << "expected RtcError";
    } catch (const RtcError& e) {
        EXPECT_STREQ(e.what(), "no codecs");
    }
    EXPECT_EQ(testkit::waitOrThrow(pc->createOffer()).type, "offer");  // one-shot only

    engine.capturer().setSources({});
    EXPECT_THROW(testkit::waitOrThrow(engine.desktopCapturer().getDisplayMedia({})), RtcError);

    auto track = std::make_shared<FakeTrack>(nullptr, "t", "video");
    auto sender = std::dynamic_pointer_cast<FakeRtpSender>(pc->addTrack(track, nullptr));
    RtpParameters asked{"maintain-framerate", {{true, 500'000, 15.0, 2.0}}};
    sender->setAccepting(false);
    // A refusal is an ordinary false result, not an exception, and leaves the sender's parameters
    // as they were.
    EXPECT_FALSE(testkit::waitOrThrow(sender->setParameters(asked)));
    EXPECT_NE(sender->parameters(), asked);
    sender->setAccepting(true);
    RtpParameters other{"balanced", {{true, 300'000, 10.0, 1.0}}};
    // From here the sender accepts a request yet reads back something else, so code under test can
    // be shown an engine that does not apply exactly what it was asked.
    sender->setReadBack(other);
    EXPECT_TRUE(testkit::waitOrThrow(sender->setParameters(asked)));
    EXPECT_EQ(sender->parameters(), other);
    // The refused call is recorded as well as the accepted one.
    EXPECT_EQ(sender->setCalls().size(), 2u);
    pc->close();
    EXPECT_THROW(testkit::waitOrThrow(sender->setParameters(asked)), RtcError);
}

TEST(FakeEngine, HeldStepResumesIntoAClosedConnectionAndFails) {
    FakeEngine engine;
    auto pc = makePc(engine);
    engine.setHold(Op::SetRemoteDescription, true);
    bool failed = false;
    bool finished = false;
    // A named closure: the coroutine reads its captures after the first suspension.
    // GCC 12 destroys a temporary of a co_await expression twice when the awaited step
    // throws after suspending, so the description is a named local.
    auto body = [&]() -> QCoro::Task<void> {
        SessionDescription offer{"offer", "v=0\r\n"};
        try {
            co_await pc->setRemoteDescription(offer);
        } catch (const RtcError&) {
            failed = true;
        }
        finished = true;
    };
    // The body runs at once up to the held step, which is why one step is already waiting before
    // any event loop has run.
    auto step = body();
    EXPECT_EQ(engine.heldCount(), 1u);
    EXPECT_FALSE(finished);
    // Closing has to come before the release: the step then resumes into a closed connection and
    // throws, which the body catches before it finishes.
    pc->close();
    engine.releaseHeld();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(failed);
    // The description is recorded even though its step ended in an error.
    EXPECT_EQ(pc->remoteDescriptions().size(), 1u);

    // Holding off ends the per-step hold too: the next such step runs straight through.
    engine.setHold(false);
    auto other = makePc(engine);
    SessionDescription offer{"offer", "v=0\r\n"};
    auto next = other->setRemoteDescription(offer);
    EXPECT_EQ(engine.heldCount(), 0u);
    EXPECT_EQ(other->remoteDescriptions().size(), 1u);
}

TEST(FakeEngine, EventsAreDeliveredUntilClose) {
    FakeEngine engine;
    auto pc = makePc(engine);
    std::vector<std::string> seen;
    // Both handlers write to the same vector, so the final comparison also checks the order
    // between the two kinds of event.
    pc->onIceCandidate([&](const IceCandidate& c) { seen.push_back(c.candidate); });
    pc->onConnectionStateChange([&](PeerConnectionState s) { seen.push_back(toString(s)); });
    pc->emitIceCandidate({"candidate:1", "0", 0});
    pc->setConnectionState(PeerConnectionState::Connected);
    auto report = StatsReport{"T01", "transport", 5, {{"bytesSent", 10}}};
    pc->setStats({report});
    EXPECT_EQ(testkit::waitOrThrow(pc->getStats()).at(0).values["bytesSent"], 10);
    EXPECT_EQ(testkit::waitOrThrow(pc->getStats()).size(),
              1u);  // asking again gives the same report
    pc->close();
    pc->emitIceCandidate({"candidate:2", "0", 0});
    pc->setConnectionState(PeerConnectionState::Failed);
    // Neither event sent after close() arrives, and close() itself reports no state change here.
    // The later Failed does not replace Closed either.
    EXPECT_EQ(seen, (std::vector<std::string>{"candidate:1", "connected"}));
    EXPECT_EQ(pc->connectionState(), PeerConnectionState::Closed);
    EXPECT_THROW(testkit::waitOrThrow(pc->getStats()), RtcError);
}

TEST(FakeEngine, JoinedConnectionsNegotiateAndTalkBothWays) {
    FakeEngine engine;
    // Joining is switched on before the connections are made; the two made next become each
    // other's peer.
    engine.setAutoJoin(true);
    auto device = makePc(engine);
    auto console = makePc(engine);
    ASSERT_EQ(device->peer(), console);

    auto stream = testkit::waitOrThrow(engine.desktopCapturer().getDisplayMedia({}));
    device->addTrack(stream->videoTracks().at(0), stream);
    auto control = device->createDataChannel("control", {});
    std::vector<std::string> deviceGot;
    control->onMessage([&](const std::string& t) { deviceGot.push_back(t); });

    std::shared_ptr<DataChannel> arrived;
    std::vector<std::string> consoleGot;
    std::string remoteStreamId;
    std::vector<PeerConnectionState> consoleStates;
    console->onDataChannel([&](const std::shared_ptr<DataChannel>& ch) {
        arrived = ch;
        // The message handler is attached as soon as the channel arrives, so it is in place before
        // anything is sent.
        ch->onMessage([&](const std::string& t) { consoleGot.push_back(t); });
    });
    console->onTrack(
        [&](auto, const std::shared_ptr<MediaStream>& s) { remoteStreamId = s->id(); });
    console->onConnectionStateChange([&](PeerConnectionState s) { consoleStates.push_back(s); });

    // The track and the channel were added before the offer, which is what puts the video and
    // application sections into it.
    auto offer = testkit::waitOrThrow(device->createOffer());
    EXPECT_NE(offer.sdp.find("m=video"), std::string::npos);
    EXPECT_NE(offer.sdp.find("m=application"), std::string::npos);
    testkit::waitOrThrow(device->setLocalDescription(offer));
    testkit::waitOrThrow(console->setRemoteDescription(offer));
    auto answer = testkit::waitOrThrow(console->createAnswer());
    testkit::waitOrThrow(console->setLocalDescription(answer));
    testkit::waitOrThrow(device->setRemoteDescription(answer));
    EXPECT_FALSE(arrived);  // delivered from the event loop
    engine.flush();

    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->label(), "control");
    EXPECT_EQ(remoteStreamId, stream->id());
    EXPECT_EQ(consoleStates,
              (std::vector{PeerConnectionState::Connecting, PeerConnectionState::Connected}));
    EXPECT_EQ(device->connectionState(), PeerConnectionState::Connected);
    EXPECT_EQ(control->state(), DataChannelState::Open);

    // send() returning true only means the text was taken; it reaches the other side during flush,
    // in the order sent.
    EXPECT_TRUE(control->send("a"));
    EXPECT_TRUE(control->send("b"));
    EXPECT_TRUE(arrived->send("c"));
    engine.flush();
    EXPECT_EQ(consoleGot, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(deviceGot, (std::vector<std::string>{"c"}));

    std::optional<DataChannelState> consoleChannel;
    arrived->onStateChange([&](DataChannelState s) { consoleChannel = s; });
    device->close();
    engine.flush();
    EXPECT_EQ(consoleChannel, DataChannelState::Closed);
    // Closing one side leaves the other Disconnected, not Closed, so the console still needs its
    // own close before nothing is listed as open.
    EXPECT_EQ(console->connectionState(), PeerConnectionState::Disconnected);
    console->close();
    stream->videoTracks().at(0)->stop();
    EXPECT_EQ(engine.describeOpen(), "nothing open");
}

}  // namespace
}  // namespace lumora::rtc::fake
