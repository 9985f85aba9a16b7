/*
 * Runs a support session against the fake engine and clock, recording what it sends to the broker
 * as JSON. The tests play the device: they pass in offers and candidates, emit video and data
 * channels on the peer connection the session made, then check its phase, its messages and what it
 * released. A session goes from connecting to live, may wait in rebooting and return to connecting
 * under a new id, and stays ended once ended. Engine operations finish within the call unless a
 * test holds them, which is how a late result is produced.
 */
#include <gtest/gtest.h>

#include "app/protocol/control_reader.h"
#include "app/support/recording_files.h"
#include "app/support/support_session.h"
#include "core/log.h"
#include "tests/support/launch.h"
#include "tests/support/session_fixture.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::support;
using namespace lumora::support::testing;
using rtc::fake::FakeEngine;
using rtc::fake::FakePeerConnection;
using rtc::fake::Op;

namespace {

class SupportSessionTest : public ::testing::Test {
protected:
    core::FakeClock clock;
    FakeEngine engine;
    std::vector<Json> broker;
    // Borrowed: the backend belongs to whoever received the unique_ptr from the factory in make().
    // Null until that factory runs, and replaced if it runs again.
    InstantRecordingBackend* backend = nullptr;
    // The accessors handed to the recording backend, kept so that a test can read the video size
    // and latest frame as a backend would.
    HostChannelRecordingBackend::Sources sources;
    int changes = 0;
    // Declared last so that it is destroyed before the members its callbacks write to.
    std::unique_ptr<SupportSession> session;

    void SetUp() override { session = make(sessionStarted("s1")); }

    // limit is in seconds: 900 becomes a 15 minute countdown in the limits test. The result is
    // returned and not stored, so a test can have a second session beside the fixture's own.
    std::unique_ptr<SupportSession> make(SupportSession::Started started,
                                         std::optional<std::int64_t> limit = std::nullopt) {
        auto s = std::make_unique<SupportSession>(
            limit,
            [this](const protocol::ProtocolMessage& m) {
                broker.push_back(m.toJson());
                return true;
            },
            std::move(started),
            SupportSession::Parts{
                .engine = engine,
                .clock = clock,
                .recordingBackend =
                    [this](HostChannelRecordingBackend::Sources given) {
                        sources = std::move(given);
                        auto b = std::make_unique<InstantRecordingBackend>();
                        // The raw pointer is taken before the return hands ownership away.
                        backend = b.get();
                        return b;
                    },
            });
        QObject::connect(s.get(), &SupportSession::changed, [this] { ++changes; });
        // Runs after the signal is connected, so changes made during set-up are counted as well.
        // Tests that compare the count therefore take their own starting value.
        launch(s->init());
        return s;
    }

    std::shared_ptr<FakePeerConnection> answer(const std::string& sdp = "v=0 offer") {
        // The task must be finished when launch() returns, so this helper cannot be used while an
        // engine operation is held. It works on the fixture's session, not on one returned by
        // make().
        auto done = launch(session->onSignal(offer(sdp)));
        EXPECT_TRUE(done->done() && !done->failed()) << done->error();
        return engine.lastPeerConnection();
    }

    // Answered, video shown and the control channel open: a live, recordable session.
    std::shared_ptr<rtc::fake::FakeDataChannel> goLive(
        const std::shared_ptr<FakePeerConnection>& pc) {
        // Needs the connection from answer(). The frame gives the session a known picture size of
        // 1280 by 720 and already makes it live; the channel adds control. The channel is returned
        // so that a test can read what the device was sent.
        pc->emitRemoteVideo();
        rendererOf().deliverFrame(QImage(1280, 720, QImage::Format_RGB32));
        return pc->emitDataChannel("control");
    }

    rtc::fake::FakeVideoRenderer& rendererOf() {
        // The cast is unchecked. It holds because the renderer was created by the fake engine.
        return static_cast<rtc::fake::FakeVideoRenderer&>(session->renderer());
    }

    std::vector<std::string> sentOn(const std::shared_ptr<rtc::fake::FakeDataChannel>& channel) {
        std::vector<std::string> out;
        for (const auto& text : channel->sent()) {
            // Decoding each frame lets tests compare the message and not its wire form. The result
            // is used without a check, so the channel must hold nothing but valid control frames.
            out.push_back(protocol::parseControlFrame(text)->dump());
        }
        return out;
    }
};

}  // namespace

TEST_F(SupportSessionTest, AnswersTheOfferAndTricklesCandidatesBothWays) {
    // No peer connection exists yet, so both candidates are kept and added in order of arrival
    // when the offer is answered. The third one, sent after that, is added straight away, which
    // makes three.
    launch(session->onSignal(candidate("candidate:1")));
    launch(session->onSignal(candidate("candidate:2", 1)));
    auto pc = answer("v=0 device offer");
    ASSERT_TRUE(pc);
    ASSERT_EQ(pc->initialConfiguration().iceServers.size(), 1u);
    EXPECT_EQ(pc->initialConfiguration().iceServers[0].urls[0], "stun:stun.example:3478");
    EXPECT_EQ(pc->initialConfiguration().sdpSemantics, "unified-plan");
    ASSERT_EQ(pc->remoteDescriptions().size(), 1u);
    EXPECT_EQ(pc->remoteDescriptions()[0].sdp, "v=0 device offer");
    ASSERT_EQ(pc->localDescriptions().size(), 1u);
    EXPECT_EQ(pc->localDescriptions()[0].type, "answer");
    ASSERT_EQ(kinds(broker), std::vector<std::string>{"signal:answer"});
    EXPECT_EQ(broker[0]["sessionId"], "s1");
    // The device must receive the same description that was set locally, or the two ends would
    // negotiate different terms.
    EXPECT_EQ(broker[0]["payload"]["sdp"], pc->localDescriptions()[0].sdp);

    launch(session->onSignal(candidate("candidate:3")));
    ASSERT_EQ(pc->addedCandidates().size(), 3u);
    EXPECT_EQ(pc->addedCandidates()[0].candidate, "candidate:1");
    EXPECT_EQ(pc->addedCandidates()[1].sdpMLineIndex, 1);
    EXPECT_EQ(pc->addedCandidates()[2].candidate, "candidate:3");

    pc->emitIceCandidate({"candidate:local", "0", 0});
    pc->emitIceCandidate({"", std::nullopt, std::nullopt});  // end of candidates: not sent
    ASSERT_EQ(kinds(broker), (std::vector<std::string>{"signal:answer", "signal:ice"}));
    EXPECT_EQ(broker[1]["payload"]["candidate"], "candidate:local");
    EXPECT_TRUE(session->samplerRunning());
    // Statistics are sent on the fake clock, so none appear until it is advanced.
    clock.advance(10s);
    EXPECT_EQ(kinds(broker).back(), "session.stats");
    EXPECT_EQ(broker.back()["sessionId"], "s1");

    launch(session->onSignal(protocol::SdpPayload{"answer", "v=0"}));  // not for a console
    EXPECT_EQ(engine.peerConnections().size(), 1u);
}

TEST_F(SupportSessionTest, ControlChannelMakesTheSessionLiveAndCarriesDeviceReports) {
    auto pc = answer();
    EXPECT_EQ(session->phase(), SessionPhase::connecting);
    EXPECT_FALSE(session->send(protocol::Control::tap(0.5, 0.5))) << "no channel yet";
    // The label decides: a channel with another name gives no control over the device.
    pc->emitDataChannel("other");
    EXPECT_FALSE(session->canControl());
    auto channel = pc->emitDataChannel("control");
    EXPECT_EQ(session->phase(), SessionPhase::live);
    EXPECT_TRUE(session->everLive());
    EXPECT_TRUE(session->canControl());
    EXPECT_TRUE(session->send(protocol::Control::tap(0.5, 0.5)));
    EXPECT_EQ(channel->sent().back(), protocol::Control::frame(protocol::Control::tap(0.5, 0.5)));

    // The size has three sources. With no report and no video it falls back to 16 by 9, the
    // device's info raises it to 1920 by 1080, and a decoded frame then sets 1280 by 720.
    EXPECT_EQ(session->videoSize().width, 16);
    EXPECT_EQ(session->videoSize().height, 9);
    channel->receive(R"({"t":"info","platform":"windows","screenW":1920,"screenH":1080})");
    EXPECT_EQ(session->videoSize().width, 1920);
    EXPECT_EQ(session->videoSize().height, 1080);
    pc->emitRemoteVideo();
    rendererOf().deliverFrame(QImage(1280, 720, QImage::Format_RGB32));
    EXPECT_EQ(session->videoSize().width, 1280) << "decoded video wins over the reported screen";

    // Announces a wait of up to ten minutes. The device then reports that the reboot failed, so
    // the deadline must be withdrawn, or the session would go on expecting a return.
    session->markRebooting(clock.now() + 10min);
    channel->receive(R"({"t":"result","of":"reboot","ok":false})");
    EXPECT_FALSE(session->resumeUntil().has_value());
    EXPECT_EQ(session->message(), "Не выполнено: reboot");
    EXPECT_FALSE(session->ok());

    pc->setConnectionState(rtc::PeerConnectionState::Failed);
    EXPECT_EQ(session->message(), "Не удалось установить соединение с устройством");
    EXPECT_EQ(session->phase(), SessionPhase::live) << "a failed connection does not end it";
}

TEST_F(SupportSessionTest, FirstFrameAloneMakesTheSessionLive) {
    auto pc = answer();
    // Attaches the remote stream to the renderer; the frame that follows is what makes the session
    // live.
    pc->emitRemoteVideo();
    EXPECT_EQ(rendererOf().source()->id(), "remote-stream");
    rendererOf().deliverFrame(QImage(64, 32, QImage::Format_RGB32));
    EXPECT_EQ(session->phase(), SessionPhase::live);
    EXPECT_FALSE(session->canControl()) << "no control channel";
}

TEST_F(SupportSessionTest, EveryListenerGetsEachFrameUntilTheSessionIsDisposed) {
    auto pc = answer();
    pc->emitRemoteVideo();
    int first = 0;
    int second = 0;
    QObject::connect(session.get(), &SupportSession::frameArrived, [&] { ++first; });
    {
        // view is the context object of the connection, so Qt removes the connection when view is
        // destroyed at the end of the block. One frame arrives inside the block and one after it,
        // giving 2 for the first listener and 1 for the second.
        QObject view;
        QObject::connect(session.get(), &SupportSession::frameArrived, &view, [&] { ++second; });
        rendererOf().deliverFrame(QImage(64, 32, QImage::Format_RGB32));
    }
    rendererOf().deliverFrame(QImage(64, 32, QImage::Format_RGB32));
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1) << "a listener that went away hears nothing more";
    // Disposal stops the forwarding of frames but leaves the session object alive, which the next
    // line needs to reach the renderer. The third frame must leave the count at 2.
    launch(session->dispose());
    rendererOf().deliverFrame(QImage(64, 32, QImage::Format_RGB32));
    EXPECT_EQ(first, 2);
}

TEST_F(SupportSessionTest, RebootAndResumeBuildANewConnectionWithTheNewId) {
    auto pc = answer();
    goLive(pc);
    // Relay servers in a limit message are applied to the running connection as a new
    // configuration, without another offer.
    session->applyLimit(
        protocol::SessionLimit("s1", clock.now() + 5min,
                               std::vector<protocol::IceServer>{{{"turn:relay:3478"}, "u", "p"}}));
    ASSERT_EQ(pc->configurations().size(), 1u);
    EXPECT_EQ(pc->configurations()[0].iceServers[0].urls[0], "turn:relay:3478");

    session->resume(sessionStarted("s2", "req-2", "s1"));
    EXPECT_EQ(session->sessionId(), "s1") << "resume only while rebooting";

    // Waiting takes the old connection down completely: it is closed, the renderer loses its
    // source and the sampler stops. The session itself survives to be resumed.
    session->waitForDevice();
    EXPECT_EQ(session->phase(), SessionPhase::rebooting);
    EXPECT_TRUE(pc->closed());
    EXPECT_EQ(rendererOf().source(), nullptr);
    EXPECT_FALSE(session->hasPeerConnection());
    EXPECT_FALSE(session->samplerRunning());

    // Arrives while there is no connection, like the early candidates in the first test, but
    // belongs to the device's previous run. If kept, it would be added to the new connection.
    launch(session->onSignal(candidate("candidate:old-device")));
    session->resume(sessionStarted("s2", "req-2", "s1", {{{"stun:new:3478"}, {}, {}}}));
    EXPECT_EQ(session->phase(), SessionPhase::connecting);
    EXPECT_EQ(session->sessionId(), "s2");
    // Cleared so that index 0 below is the first message sent under the new id.
    broker.clear();
    auto pc2 = answer();
    ASSERT_NE(pc2, pc);
    EXPECT_EQ(pc2->initialConfiguration().iceServers[0].urls[0], "stun:new:3478")
        << "the relay override went with the old session";
    EXPECT_TRUE(pc2->addedCandidates().empty()) << "candidates before the resume are dropped";
    ASSERT_EQ(kinds(broker), std::vector<std::string>{"signal:answer"});
    EXPECT_EQ(broker[0]["sessionId"], "s2");
    pc2->emitDataChannel("control");
    EXPECT_EQ(session->phase(), SessionPhase::live);
}

TEST_F(SupportSessionTest, RecordingStateReachesTheDeviceAgainAfterItsReboot) {
    auto pc = answer();
    auto channel = goLive(pc);
    ASSERT_TRUE(session->canRecord());
    ASSERT_TRUE(launch(session->startRecording())->value());
    // The backend records what the renderer shows, at the session's video size.
    EXPECT_EQ(sources.videoSize().width, 1280);
    EXPECT_EQ(sources.latestFrame().size(), QSize(1280, 720));
    ASSERT_EQ(backend->names.size(), 1u);
    // The fake clock has not moved since the start, so the time used for the name is the same in
    // both places.
    EXPECT_EQ(backend->names[0], recordingFileName("Office PC", clock.now()))
        << "named after the device";
    EXPECT_EQ(sentOn(channel), std::vector<std::string>{R"({"t":"recording","on":true})"});

    session->waitForDevice();
    session->resume(sessionStarted("s2", "req-2", "s1"));
    // The recording runs on through the reboot, but the new channel has not been told of it.
    // Opening the channel sends the current state again, and the later stop goes out on this
    // channel too.
    auto channel2 = answer()->emitDataChannel("control");
    EXPECT_EQ(sentOn(channel2), std::vector<std::string>{R"({"t":"recording","on":true})"});

    launch(session->stopRecording());
    EXPECT_EQ(sentOn(channel2), (std::vector<std::string>{R"({"t":"recording","on":true})",
                                                          R"({"t":"recording","on":false})"}));
}

TEST_F(SupportSessionTest, LimitsReplaceOrRemoveTheCountdown) {
    // Two limits apply here, an expiry 20 minutes ahead and a session limit of 900 s. The shorter
    // one wins, giving 15 minutes.
    auto s = make(sessionStarted("s9", "r", std::nullopt, {}, clock.now() + 20min), 900);
    ASSERT_TRUE(s->deadline().has_value());
    EXPECT_EQ(s->deadline()->total(), 15min) << "capped by the session's own limit";
    // A new expiry restarts the countdown from now, so the total becomes 2 minutes. The message
    // after it has no expiry and removes the countdown altogether.
    s->applyLimit(protocol::SessionLimit("s9", clock.now() + 2min, std::nullopt));
    EXPECT_EQ(s->deadline()->total(), 2min);
    s->applyLimit(protocol::SessionLimit("s9", std::nullopt, std::nullopt));
    EXPECT_FALSE(s->deadline().has_value());

    core::LogCapture log;
    auto pc = answer();
    // Makes the peer connection refuse the new servers. The refusal is reported through the log,
    // so the capture has to exist before applyLimit() is called.
    pc->setConfigurationAnswer(false);
    session->applyLimit(protocol::SessionLimit(
        "s1", std::nullopt, std::vector<protocol::IceServer>{{{"turn:relay:3478"}, "u", "p"}}));
    EXPECT_TRUE(log.contains("[support] new TURN credentials not applied"));
}

TEST_F(SupportSessionTest, EndingStopsTheRecordingClosesAndIgnoresLateEvents) {
    auto pc = answer();
    goLive(pc);
    ASSERT_TRUE(launch(session->startRecording())->value());
    // Ending has to stop the running recording as well as close the connection; the backend must
    // see exactly one stop.
    launch(session->markEnded("Сеанс завершён"));
    EXPECT_EQ(session->phase(), SessionPhase::ended);
    EXPECT_EQ(session->endText(), "Сеанс завершён");
    EXPECT_EQ(backend->stops, 1);
    EXPECT_TRUE(pc->closed());
    // An end is final: a reboot notice that comes late must neither change the phase nor set a
    // time to wait for.
    session->waitForDevice();
    session->markRebooting(clock.now());
    EXPECT_EQ(session->phase(), SessionPhase::ended);
    EXPECT_FALSE(session->resumeUntil().has_value());

    // Taken after the end and before disposal, so the count also covers dispose() itself, the late
    // connection failure and clearResult().
    const int before = changes;
    launch(session->dispose());
    pc->setConnectionState(rtc::PeerConnectionState::Failed);
    session->clearResult();
    EXPECT_EQ(changes, before) << "no notifications after disposal";
    EXPECT_TRUE(rendererOf().released());
    // The renderer is reached through the session, so it is checked before this line. The engine
    // can report nothing open once the session is gone.
    session.reset();
    EXPECT_EQ(engine.describeOpen(), "nothing open");
}

TEST_F(SupportSessionTest, ConnectionFinishedAfterTheSessionMovedOnIsClosedNotAdopted) {
    // Stops the answer while its connection is being created, so that the session can change phase
    // in between.
    engine.setHold(Op::CreatePeerConnection, true);
    auto answering = launch(session->onSignal(offer()));
    EXPECT_FALSE(answering->done());
    // The session is now waiting for a reboot, and the offer still being answered belongs to the
    // connection it has given up.
    session->waitForDevice();
    // Lifted first so that later operations are not held, then the waiting creation is allowed to
    // finish.
    engine.setHold(false);
    engine.releaseHeld();
    EXPECT_TRUE(answering->done());
    // The engine did create the connection, so the session has to close it when it arrives. Merely
    // ignoring it would leave it open, which the final check would report.
    ASSERT_EQ(engine.peerConnections().size(), 1u);
    EXPECT_TRUE(engine.lastPeerConnection()->closed());
    EXPECT_FALSE(session->hasPeerConnection());
    EXPECT_TRUE(broker.empty()) << "no answer for a connection nobody keeps";
    launch(session->dispose());
    session.reset();
    EXPECT_EQ(engine.describeOpen(), "nothing open");
}
