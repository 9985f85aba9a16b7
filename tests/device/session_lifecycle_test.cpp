/*
 * Follows a session from the incoming request through prompt, capture, offer and answer to each
 * way it can end. Two promises run through the tests: an ending leaves the right outcome text,
 * message to the broker and rating prompt, and it releases the capture, the peer connection and
 * the timers. Races are made repeatable by holding a fake engine operation, ending or replacing
 * the session meanwhile, and then letting the operation finish. Time limits run on the fake clock
 * and are checked one step before and at the edge. Tests that loop over cases mostly build a new
 * rig for each, since outcomes and sent messages pile up.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "tests/device/device_fixture.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::device;
using namespace lumora::device::testing;
using rtc::PeerConnectionState;
using rtc::fake::Op;

namespace {

// Each test gets a fresh rig that is already registered with the broker, so it can begin with the
// incoming session.
class SessionTest : public ::testing::Test {
protected:
    DeviceRig rig;
    void SetUp() override { rig.connect(); }
    // Throws because the fatal gtest assertions cannot be used in a function that returns a value;
    // gtest reports the exception as a failure of the test. Call it again after a step that may
    // end or replace the session instead of keeping the reference.
    const IncomingSession& session() {
        const IncomingSession* s = rig.service->session();
        if (!s) {
            throw std::runtime_error("no session");
        }
        return *s;
    }
    // Call it after the session has ended. An open rating prompt is closed first, because its
    // timer is not a leak of the session.
    void expectClean() {
        rig.closeRating();
        EXPECT_EQ(rig.leftOver(), "nothing open");
    }
};

}  // namespace

TEST_F(SessionTest, AllowedSessionWalksFromPromptToShowing) {
    rig.incoming("s1");
    EXPECT_EQ(session().status, "Ожидается разрешение на устройстве");
    EXPECT_EQ(rig.approval().who, "Гость (без входа)");
    EXPECT_FALSE(rig.approval().consentOffered);
    EXPECT_EQ(rig.approval().deadline.total(), 60s);
    EXPECT_EQ(rig.windows.raises, 1);
    EXPECT_TRUE(rig.engine.peerConnections().empty()) << "nothing before the answer";

    rig.allow();
    EXPECT_TRUE(session().accepted);
    EXPECT_EQ(session().status, "Подключение…");
    ASSERT_EQ(rig.engine.capturer().requests().size(), 1u);
    // The request names the first screen exactly, asks for 15 frames per second and leaves audio
    // out.
    EXPECT_EQ(rig.engine.capturer().requests()[0],
              rtc::MediaConstraints::parse(R"({"video":{"deviceId":
        {"exact":"screen:0"},"mandatory":{"frameRate":15.0}},"audio":false})"));
    const auto& config = rig.peer().initialConfiguration();
    ASSERT_EQ(config.iceServers.size(), 1u);
    EXPECT_EQ(config.iceServers[0].urls, std::vector<std::string>{"stun:stun.test:3478"});
    EXPECT_EQ(config.sdpSemantics, "unified-plan");
    ASSERT_EQ(rig.peer().senders().size(), 1u);
    // Ordered delivery keeps commands such as "down" and "up" in sequence. A channel that is not
    // negotiated is announced to the other end by the connection itself, so the console need not
    // create a matching one.
    EXPECT_TRUE(rig.channel().init().ordered);
    EXPECT_FALSE(rig.channel().init().negotiated);
    EXPECT_TRUE(rig.service->sampling());
    const auto offers = rig.sent("signal");
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0]["sessionId"], "s1");
    EXPECT_EQ(offers[0]["payload"]["kind"], "offer");
    // Without a codec preference the offer goes out exactly as it was set locally.
    EXPECT_EQ(offers[0]["payload"]["sdp"], rig.peer().localDescriptions().at(0).sdp);

    // The stages are stepped by hand here instead of through goLive(), so the info message can be
    // tied to the opening of the channel.
    rig.channel().setState(rtc::DataChannelState::Open);
    EXPECT_EQ(
        rig.controlSent(),
        std::vector<Json>{Json::parse(
            R"({"t":"info","platform":"windows","screenW":1920,"screenH":1080,"controlEnabled":true,"os":"linux"})")});

    struct Step {
        PeerConnectionState state;
        const char* status;
    };
    // Neither Disconnected nor Failed is final: the session stays and its status returns to
    // showing once the connection recovers. If a state ended the session, session() would throw in
    // the loop.
    const Step steps[] = {
        {PeerConnectionState::Connecting, "Подключение…"},
        {PeerConnectionState::Connected, "Экран показывается"},
        {PeerConnectionState::Disconnected, "Связь прервалась…"},
        {PeerConnectionState::Connected, "Экран показывается"},
        {PeerConnectionState::Failed, "Не удалось соединиться"},
        {PeerConnectionState::Connected, "Экран показывается"},
    };
    for (const auto& step : steps) {
        rig.peer().setConnectionState(step.state);
        rig.flush();
        EXPECT_EQ(session().status, step.status) << rtc::toString(step.state);
    }
    EXPECT_EQ(rig.filterCalls.front(), "attach:screen1");
    // A working connection is not enough; the screen counts as being sent only after the console's
    // answer has been applied.
    EXPECT_FALSE(rig.service->screenSending());
    rig.answer("s1");
    EXPECT_EQ(rig.peer().remoteDescriptions().at(0).type, "answer");
    EXPECT_TRUE(rig.service->screenSending());

    // A remote candidate goes into the connection; an offer from the console is ignored.
    rig.deliver(
        protocol::SignalMessage("s1", protocol::IcePayload{"candidate:9", "0", 0}).toJson());
    rig.deliver(protocol::SignalMessage("s1", protocol::SdpPayload{"offer", "x"}).toJson());
    // One candidate was added, and there is still one remote description, the answer from before:
    // the console's offer did not replace it.
    EXPECT_EQ(rig.peer().addedCandidates().size(), 1u);
    EXPECT_EQ(rig.peer().remoteDescriptions().size(), 1u);

    QCoro::waitFor(rig.service->endSession());
    EXPECT_EQ(rig.filterCalls.back(), "detach:screen1");
    EXPECT_EQ(rig.service->session(), nullptr);
    EXPECT_FALSE(rig.service->sampling());
    EXPECT_FALSE(rig.service->screenSending());
    expectClean();
}

TEST_F(SessionTest, EveryEndingHasItsOutcomeAndRatingRule) {
    // One way to end a running session with everything it must leave behind. An empty sessionEnd
    // means that the device must not send session.end at all.
    struct Case {
        const char* name;
        bool portal;
        std::function<void(DeviceRig&)> end;
        const char* outcome;
        bool rated;
        std::optional<Json> sessionEnd;  // what the device tells the broker, if anything
    };
    const auto byBroker = [](const char* by) {
        // The pointer is captured by value and refers to a string literal, so it stays valid when
        // the case runs later.
        return [by](DeviceRig& r) { r.endByBroker("s1", by); };
    };
    const Json plainEnd = Json::parse(R"({"type":"session.end","sessionId":"s1"})");
    // The broker's reason picks the text and the rating. Declined, banned, reboot and shutdown are
    // not rated; a reason the device does not know gets the general text and is rated. A portal
    // session's time limit is told without the ten minutes, which belong to the guest limit. Only
    // the local end reports to the broker, as in the other cases the broker ended the session or
    // is out of reach.
    const Case cases[] = {
        {"local end", false, [](DeviceRig& r) { QCoro::waitFor(r.service->endSession()); },
         "Сеанс завершён", true, plainEnd},
        {"time_limit", false, byBroker("time_limit"), "Время сеанса (10 минут) истекло", true, {}},
        {"portal time_limit", true, byBroker("time_limit"), "Время сеанса истекло", true, {}},
        {"support", false, byBroker("support"), "Специалист завершил сеанс", true, {}},
        {"device", false, byBroker("device"), "Сеанс завершён", true, {}},
        {"declined", false, byBroker("declined"), "Подключение отклонено", false, {}},
        {"banned",
         false,
         byBroker("banned"),
         "Сеанс завершён: доступ закрыт администратором",
         false,
         {}},
        {"reboot", false, byBroker("reboot"), "Сеанс завершён", false, {}},
        {"shutdown", false, byBroker("shutdown"), "Сеанс завершён", false, {}},
        {"other", false, byBroker("maintenance"), "Сеанс завершён", true, {}},
        {"link lost",
         false,
         [](DeviceRig& r) { r.link().drop(); },
         "Связь с сервером потеряна, сеанс завершён",
         true,
         {}},
    };
    for (const auto& c : cases) {
        // A new rig per case: outcome, rating prompt and sent messages of one ending would
        // otherwise be seen by the next.
        DeviceRig r;
        r.connect();
        Incoming fields;
        fields.tarvoSession = c.portal;
        r.startAllowed("s1", fields);
        r.goLive();
        r.answer("s1");
        c.end(r);
        r.flush();
        EXPECT_EQ(r.service->session(), nullptr) << c.name;
        EXPECT_EQ(r.service->outcome(), c.outcome) << c.name;
        EXPECT_EQ(r.service->ratingPrompt() != nullptr, c.rated) << c.name;
        const auto ends = r.sent("session.end");
        if (c.sessionEnd) {
            EXPECT_EQ(ends, std::vector<Json>{*c.sessionEnd}) << c.name;
        } else {
            EXPECT_TRUE(ends.empty()) << c.name;
        }
        r.closeRating();
        // A lost link leaves its reconnect timer; nothing of the session stays.
        EXPECT_EQ(r.engine.describeOpen(), "nothing open") << c.name;
        // The timer count is skipped for the lost link alone, where the pending reconnect is
        // expected.
        if (std::string(c.name) != "link lost") {
            EXPECT_EQ(r.clock.pendingTimers(), 0u) << c.name;
        }
    }
}

TEST_F(SessionTest, RefusedOrUnansweredPromptDeclines) {
    for (const bool timeOut : {false, true}) {
        DeviceRig r;
        r.connect();
        r.incoming("s1");
        if (timeOut) {
            // The prompt runs for 60 s: after 59 s the session must still be there, and the next
            // second declines it.
            r.advance(59s);
            ASSERT_NE(r.service->session(), nullptr);
            r.advance(1s);
        } else {
            r.allow(false);
        }
        EXPECT_EQ(r.service->session(), nullptr);
        EXPECT_EQ(r.service->outcome(), "Подключение отклонено");
        EXPECT_EQ(r.service->ratingPrompt(), nullptr);
        // The console tells a prompt that ran out from a refusal.
        const std::string reason = timeOut ? "unanswered" : "declined";
        const Json end = {{"type", "session.end"}, {"sessionId", "s1"}, {"reason", reason}};
        EXPECT_EQ(r.sent("session.end"), std::vector<Json>{end});
        // The broker is told once how long the prompt will wait, whichever way it is answered
        // later.
        EXPECT_EQ(r.sent("session.waiting"),
                  std::vector<Json>{Json::parse(
                      R"({"type":"session.waiting","sessionId":"s1","secondsLeft":60})")});
        EXPECT_TRUE(r.engine.peerConnections().empty());
        EXPECT_EQ(r.leftOver(), "nothing open");
    }
}

TEST_F(SessionTest, LocalEndWhilePromptIsOpenDeclinesWithoutRating) {
    rig.incoming("s1");
    // A weak pointer, as a dialog on the screen could hold it: the test can answer the prompt
    // after the session is gone without keeping the prompt alive.
    const std::weak_ptr<PendingApproval> prompt = rig.service->session()->approval;
    QCoro::waitFor(rig.service->endSession());
    // Ending the session before it was accepted counts as a refusal, so the message carries the
    // reason "declined" that the end of an accepted session lacks.
    EXPECT_EQ(rig.sent("session.end"),
              std::vector<Json>{
                  Json::parse(R"({"type":"session.end","sessionId":"s1","reason":"declined"})")});
    EXPECT_EQ(rig.service->outcome(), "Подключение отклонено");
    EXPECT_EQ(rig.service->ratingPrompt(), nullptr);
    rig.service->answerApproval(prompt, true);  // a late click changes nothing
    rig.flush();
    EXPECT_TRUE(rig.engine.peerConnections().empty());
    expectClean();
}

TEST_F(SessionTest, BrokerEndWhilePromptIsOpenClosesItSilently) {
    rig.incoming("s1");
    const std::weak_ptr<PendingApproval> prompt = rig.service->session()->approval;
    // The broker ended it, so the outcome follows the broker's reason and not the refusal that
    // closes the prompt.
    rig.endByBroker("s1", "support");
    rig.service->answerApproval(prompt, true);  // the user clicks a moment too late
    rig.flush();
    EXPECT_EQ(rig.service->session(), nullptr);
    EXPECT_EQ(rig.service->outcome(), "Специалист завершил сеанс");
    EXPECT_TRUE(rig.sent("session.end").empty()) << "the prompt closes as refused, nothing sent";
    EXPECT_EQ(rig.service->ratingPrompt(), nullptr) << "never accepted, never rated";
    EXPECT_TRUE(rig.engine.peerConnections().empty());
    expectClean();
}

TEST_F(SessionTest, GuestLimitCountsDownFromTenMinutesAndEndsFiveSecondsAfterZero) {
    Incoming fields;
    // The broker allows 20 minutes, but a guest's countdown is capped at 600 s.
    fields.expiresAt = rig.clock.now() + 20min;
    rig.startAllowed("s1", fields);
    rig.goLive();
    ASSERT_TRUE(session().deadline);
    EXPECT_EQ(session().deadline->total(), 600s);
    rig.advance(600s);
    EXPECT_EQ(session().deadline->remaining(rig.clock.now()), 0s);
    // The local end comes 5 s after the countdown reaches zero: 600 s and 4.999 s have passed
    // here, and the session must still be running. The next millisecond makes it 605 s.
    rig.advance(4999ms);
    ASSERT_NE(rig.service->session(), nullptr);
    rig.advance(1ms);
    EXPECT_EQ(rig.service->session(), nullptr);
    // The device ended the session itself, so it has to tell the broker, although the outcome
    // reads the same as for a time limit set by the broker.
    EXPECT_EQ(rig.sent("session.end"),
              std::vector<Json>{Json::parse(R"({"type":"session.end","sessionId":"s1"})")});
    EXPECT_EQ(rig.service->outcome(), "Время сеанса (10 минут) истекло");
    EXPECT_NE(rig.service->ratingPrompt(), nullptr);
    expectClean();
}

TEST_F(SessionTest, SignedInLimitIsTheBrokersUntilALimitUpdateArmsTheLocalEnd) {
    Incoming fields;
    fields.signedIn = true;
    fields.expiresAt = rig.clock.now() + 2h;
    rig.startAllowed("s1", fields);
    // The guest cap does not apply: the full two hours are shown.
    EXPECT_EQ(session().deadline->total(), 2h);
    // An hour past the expiry the session still runs, as its end is left to the broker.
    rig.advance(3h);
    ASSERT_NE(rig.service->session(), nullptr) << "no local end for a signed-in specialist";

    rig.deliver(protocol::SessionLimit("s1", rig.clock.now() + 1h, std::nullopt).toJson());
    // The update grants another hour but is treated like a guest limit: cut to 600 s, with a local
    // end 5 s after zero. That is why 605 s finish it.
    EXPECT_EQ(session().deadline->total(), 600s);
    rig.advance(605s);
    EXPECT_EQ(rig.service->session(), nullptr);
    EXPECT_EQ(rig.service->outcome(), "Время сеанса (10 минут) истекло");
    expectClean();
}

TEST_F(SessionTest, LimitWithoutExpiryRemovesTheCountdownAndTheTimer) {
    Incoming fields;
    fields.expiresAt = rig.clock.now() + 5min;
    rig.startAllowed("s1", fields);
    rig.deliver(protocol::SessionLimit("s1", std::nullopt, std::nullopt).toJson());
    EXPECT_FALSE(session().deadline);
    // Far beyond the original 5 minutes and the 5 s that follow, so a timer left over from the
    // first limit would have ended the session.
    rig.advance(1h);
    EXPECT_NE(rig.service->session(), nullptr);
    QCoro::waitFor(rig.service->endSession());
    expectClean();
}

TEST_F(SessionTest, NewIceServersBeforeAndAfterTheConnectionExists) {
    const std::vector<protocol::IceServer> fresh = {
        {{"turn:turn.test:3478"}, std::string("u1"), std::string("p1")}};
    rig.incoming("s1");
    // The prompt is still open and there is no connection yet, so the servers are kept for later.
    // They replace the list that came with the session: the first configuration holds the TURN
    // server alone.
    rig.deliver(protocol::SessionLimit("s1", std::nullopt, fresh).toJson());
    rig.allow();
    ASSERT_EQ(rig.peer().initialConfiguration().iceServers.size(), 1u);
    EXPECT_EQ(rig.peer().initialConfiguration().iceServers[0].urls,
              std::vector<std::string>{"turn:turn.test:3478"});
    // The connection was created with the new servers, so no change of configuration was needed
    // afterwards.
    EXPECT_TRUE(rig.peer().configurations().empty());

    core::LogCapture log;
    const std::vector<protocol::IceServer> later = {
        {{"turn:turn.test:3479"}, std::string("u2"), std::string("secret-p2")}};
    // Makes the connection refuse the next configuration. The attempt is still recorded, which
    // lets the test check what was passed.
    rig.peer().setConfigurationAnswer(false);
    rig.deliver(protocol::SessionLimit("s1", std::nullopt, later).toJson());
    ASSERT_EQ(rig.peer().configurations().size(), 1u);
    EXPECT_EQ(rig.peer().configurations()[0].iceServers[0].credential, "secret-p2");
    EXPECT_TRUE(log.contains("[device] new TURN credentials not applied: "));
    // The credential did reach the connection, but the log line about the refusal must not repeat
    // it.
    EXPECT_FALSE(log.contains("secret-p2"));
    EXPECT_NE(rig.service->session(), nullptr) << "goes on with the old servers";
    QCoro::waitFor(rig.service->endSession());
    expectClean();
}

TEST_F(SessionTest, NewIncomingReplacesTheRunningSessionWithoutAnOutcome) {
    rig.startAllowed("s1");
    rig.goLive();
    // The test holds the first connection and its stream itself, so their state can still be read
    // after the service has let them go.
    auto first = rig.engine.lastPeerConnection();
    auto firstStream = rig.engine.capturer().streams().at(0);
    rig.incoming("s2");
    EXPECT_TRUE(first->closed());
    EXPECT_TRUE(firstStream->stopped());
    EXPECT_EQ(session().sessionId(), "s2");
    EXPECT_FALSE(rig.service->outcome());
    EXPECT_EQ(rig.service->ratingPrompt(), nullptr);
    EXPECT_EQ(rig.approval().who, "Гость (без входа)");
    // Replacing a session is silent towards the broker as well: no session.end for "s1", no
    // outcome and no rating.
    EXPECT_TRUE(rig.sent("session.end").empty());

    rig.allow();
    auto second = rig.engine.lastPeerConnection();
    ASSERT_NE(second, first);
    // Signals are matched by session id. If this answer were applied to the second connection, the
    // screen would count as being sent before the new console had answered.
    rig.answer("s1");  // the replaced session's answer
    EXPECT_TRUE(second->remoteDescriptions().empty());
    EXPECT_FALSE(rig.service->screenSending());
    QCoro::waitFor(rig.service->endSession());
    expectClean();
}

TEST_F(SessionTest, AnswerStillBeingAppliedWhenTheSessionEndsStartsNoSender) {
    rig.startAllowed("s1");
    rig.goLive();
    // Keeps the answer half applied: the call has begun but does not complete until it is
    // released.
    rig.engine.setHold(Op::SetRemoteDescription, true);
    rig.answer("s1");
    QCoro::waitFor(rig.service->endSession());  // the end button does not wait in the chain
    // Ending the hold affects later calls only; releaseHeld() is what completes the one already
    // waiting. The answer then finishes for a session that is gone and must not start sending.
    rig.engine.setHold(false);
    rig.engine.releaseHeld();
    rig.flush();
    EXPECT_FALSE(rig.service->screenSending());
    expectClean();
}

TEST_F(SessionTest, CandidatesFoundBeforeTheOfferFollowItInOrder) {
    rig.incoming("s1");
    // Set before the prompt is allowed, because allowing it runs the start straight through to the
    // offer.
    rig.engine.setHold(Op::CreateOffer, true);
    rig.allow();
    rig.peer().emitIceCandidate({"candidate:1", "0", 0});
    rig.peer().emitIceCandidate({"", "0", 0});  // end of candidates: not sent
    rig.peer().emitIceCandidate({"candidate:2", "0", 0});
    // The candidates are kept back while there is no offer, since the console could not use them
    // before it.
    EXPECT_TRUE(rig.sent("signal").empty());
    rig.engine.setHold(Op::CreateOffer, false);
    rig.engine.releaseHeld();
    rig.flush();
    rig.peer().emitIceCandidate({"candidate:3", "1", 1});
    const auto offersAndIce = rig.sent("signal");
    // Three candidates and the offer make four signals: the empty one is left out, the first two
    // follow the offer in the order they were found, and the third was found afterwards and is
    // sent directly.
    ASSERT_EQ(offersAndIce.size(), 4u);
    EXPECT_EQ(offersAndIce[0]["payload"]["kind"], "offer");
    EXPECT_EQ(offersAndIce[1]["payload"]["candidate"], "candidate:1");
    EXPECT_EQ(offersAndIce[2]["payload"]["candidate"], "candidate:2");
    EXPECT_EQ(
        offersAndIce[3]["payload"],
        Json::parse(R"({"kind":"ice","candidate":"candidate:3","sdpMid":"1","sdpMLineIndex":1})"));
    QCoro::waitFor(rig.service->endSession());
    expectClean();
}

TEST_F(SessionTest, StartThatLosesItsSessionReleasesWhatItObtained) {
    // These are three steps at which the start waits for the engine. Ending the session at each of
    // them leaves a different amount already obtained: nothing yet, the capture, or the capture
    // and the connection.
    for (const Op op : {Op::GetDisplayMedia, Op::CreatePeerConnection, Op::CreateOffer}) {
        DeviceRig r;
        r.connect();
        r.incoming("s1");
        r.engine.setHold(op, true);
        r.allow();
        // Shows that the start really is waiting at this step; without it the case could pass
        // without testing the race.
        ASSERT_EQ(r.engine.heldCount(), 1u) << rtc::fake::toString(op);
        QCoro::waitFor(r.service->endSession());
        r.engine.setHold(false);
        // The held operation now succeeds for a session that has ended. The start has to notice
        // this when it resumes, release the result and send no offer.
        r.engine.releaseHeld();
        r.flush();
        EXPECT_TRUE(r.sent("signal").empty()) << rtc::fake::toString(op);
        EXPECT_EQ(r.service->outcome(), "Сеанс завершён");
        r.closeRating();
        EXPECT_EQ(r.leftOver(), "nothing open") << rtc::fake::toString(op);
    }
}

TEST_F(SessionTest, StartFailuresEndTheSessionWithTheirOutcome) {
    struct Case {
        std::function<void(DeviceRig&)> arrange;
        const char* outcome;
    };
    // The text tells the two stages apart: failing to find or capture a screen is a failed screen
    // share, while an error from the connection or its description is a failed session start.
    const Case cases[] = {
        {[](DeviceRig& r) { r.engine.capturer().setSources({}); },
         "Не удалось начать показ экрана: Экран для показа не найден"},
        {[](DeviceRig& r) { r.engine.failNext(Op::GetDisplayMedia, "capture refused"); },
         "Не удалось начать показ экрана: capture refused"},
        {[](DeviceRig& r) { r.engine.failNext(Op::CreatePeerConnection, "bad config"); },
         "Не удалось начать сеанс: bad config"},
        {[](DeviceRig& r) { r.engine.failNext(Op::SetLocalDescription, "sdp refused"); },
         "Не удалось начать сеанс: sdp refused"},
    };
    for (const auto& c : cases) {
        DeviceRig r;
        r.connect();
        core::LogCapture log;
        // Must come before startAllowed(), which runs the whole start and meets the failure on the
        // way.
        c.arrange(r);
        r.startAllowed("s1");
        EXPECT_EQ(r.service->outcome(), c.outcome);
        EXPECT_EQ(r.service->session(), nullptr);
        EXPECT_EQ(r.sent("session.end"),
                  std::vector<Json>{Json::parse(R"({"type":"session.end","sessionId":"s1"})")});
        // The user had accepted, but a session that did not get as far as showing anything is not
        // rated.
        EXPECT_EQ(r.service->ratingPrompt(), nullptr);
        EXPECT_TRUE(log.contains("[device] session start failed: ")) << c.outcome;
        EXPECT_TRUE(r.service->online()) << "the link stays up";
        EXPECT_EQ(r.leftOver(), "nothing open") << c.outcome;
    }
}

TEST_F(SessionTest, DesktopThatHandsNoScreenOverEndsTheSessionPlainly) {
    // A desktop that offers no screen at all is kept apart from a failed capture: it has a plain
    // text without a technical detail, and the broker receives the reason "screen_unavailable".
    rig.engine.capturer().setUnavailable(true);
    rig.startAllowed("s1");
    EXPECT_EQ(rig.service->outcome(), "Этот рабочий стол не разрешает Lumora показывать экран");
    EXPECT_EQ(rig.service->session(), nullptr);
    EXPECT_EQ(rig.sent("session.end"),
              std::vector<Json>{Json::parse(
                  R"({"type":"session.end","sessionId":"s1","reason":"screen_unavailable"})")});
    EXPECT_TRUE(rig.sent("signal").empty()) << "no picture is offered";
    EXPECT_EQ(rig.service->ratingPrompt(), nullptr);
    EXPECT_EQ(rig.leftOver(), "nothing open");
}

TEST_F(SessionTest, DesktopStoppingTheCaptureEndsTheSession) {
    rig.startAllowed("s1");
    rig.answer("s1");
    rig.goLive();
    // Cast to the fake type because ending a track from the source's side is offered only there.
    auto track = std::dynamic_pointer_cast<rtc::fake::FakeTrack>(
        rig.engine.capturer().streams().front()->videoTracks().front());
    ASSERT_TRUE(track);
    // Acts as the desktop ending the capture, which the service must notice through the track, as
    // nobody asked it to end the session.
    track->endBySource();
    rig.flush();
    EXPECT_EQ(rig.service->outcome(), "Показ экрана остановлен рабочим столом");
    EXPECT_EQ(rig.service->session(), nullptr);
    EXPECT_EQ(rig.sent("session.end"),
              std::vector<Json>{Json::parse(R"({"type":"session.end","sessionId":"s1"})")});
    // The session was live, yet this ending is not rated.
    EXPECT_EQ(rig.service->ratingPrompt(), nullptr);
    EXPECT_EQ(rig.leftOver(), "nothing open");
}

TEST_F(SessionTest, OfferCarriesTheCodecPreferenceWhileTheLocalDescriptionKeepsTheEngineOrder) {
    rig.settings->setVideoCodec(settings::VideoCodec::vp9);
    // The engine lists payload 96, VP8, before 98, VP9, which is the opposite of the chosen
    // setting.
    const std::string engineSdp =
        "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 98\r\na=rtpmap:96 VP8/90000\r\n"
        "a=rtpmap:98 VP9/90000\r\n";
    rig.incoming("s1");
    rig.engine.setHold(Op::CreateOffer, true);
    rig.allow();
    // The connection exists only after the prompt was allowed, and its offer must not be made
    // before this text is set. Holding CreateOffer opens that gap.
    rig.peer().setOfferSdp(engineSdp);
    rig.engine.setHold(false);
    rig.engine.releaseHeld();
    rig.flush();
    // The local description keeps "96 98" as the engine wrote it, while the copy sent to the
    // console lists "98 96". Only the order of the payload numbers expresses the preference.
    EXPECT_EQ(rig.peer().localDescriptions().at(0).sdp, engineSdp);
    const std::string sent = rig.sent("signal").at(0)["payload"]["sdp"];
    EXPECT_NE(sent.find("m=video 9 UDP/TLS/RTP/SAVPF 98 96"), std::string::npos) << sent;
    QCoro::waitFor(rig.service->endSession());
    expectClean();
}

TEST_F(SessionTest, CodecProbeIsAllowedOnlyForFreshPortalSessions) {
    struct Case {
        const char* name;
        bool portal;
        bool approvalRequired;
        std::optional<bool> byCode;
        bool resumed;
        bool allowed;
    };
    // The probe needs a portal session that is not resumed. If the request says whether it came by
    // code, that decides, even against the approval flag: by code with approval is allowed, not by
    // code without approval is not. If it says nothing, a session that needs no approval is
    // allowed.
    const Case cases[] = {
        {"ordinary", false, false, true, false, false},
        {"portal by code", true, true, true, false, true},
        {"portal not by code", true, false, false, false, false},
        {"portal without approval", true, false, std::nullopt, false, true},
        {"portal with approval", true, true, std::nullopt, false, false},
        {"portal resumed", true, false, true, true, false},
    };
    for (const auto& c : cases) {
        Incoming f;
        f.tarvoSession = c.portal;
        f.approvalRequired = c.approvalRequired;
        f.tarvoByCode = c.byCode;
        if (c.resumed) {
            f.resumes = "s0";
        }
        // The rig is shared by the cases, so earlier answers are cleared. The comparison with a
        // list of one also shows that the codec is chosen once per session.
        rig.probeAsked.clear();
        rig.startAllowed("s1", f);
        EXPECT_EQ(rig.probeAsked, std::vector<bool>{c.allowed}) << c.name;
        QCoro::waitFor(rig.service->endSession());
    }
    expectClean();
}

TEST_F(SessionTest, FailedStartReplacedWhileReleasingLeavesTheNewSessionAlone) {
    // The host answers "detach" a moment later, so the failed start is still releasing
    // its capture when the next session arrives.
    rig.messenger.setMethodHandler(
        "lumora/screen_filter",
        [this](std::string method, platform::MethodValue) -> QCoro::Task<platform::MethodResult> {
            if (method == "detach") {
                // Sleeps on the rig's clock, so the release stays unfinished until the test
                // advances it by 100 ms.
                co_await rig.clock.sleep(100ms);
            }
            co_return platform::MethodResult::success(true);
        });
    // Fails after the screen was captured, so there is a filter to detach and the delay above
    // takes effect.
    rig.engine.failNext(Op::CreatePeerConnection, "bad config");
    rig.startAllowed("s1");
    // The broker hears of the failure at once, while the capture is still being released. This
    // allows it to send the next session so early.
    ASSERT_EQ(rig.sent("session.end").size(), 1u);
    rig.incoming("s2");
    // Lets the old release finish while the prompt of "s2" is open. What follows it must check
    // that the session is still its own before clearing anything.
    rig.advance(100ms);
    rig.flush();
    ASSERT_NE(rig.service->session(), nullptr) << "the new session was torn down";
    EXPECT_EQ(session().sessionId(), "s2");
    EXPECT_NE(session().approval, nullptr);
    EXPECT_FALSE(rig.service->outcome()) << "a replaced session leaves no outcome";
    // Still the one message of the failed start: finishing its release must not report an end for
    // the new session.
    EXPECT_EQ(rig.sent("session.end").size(), 1u);
    QCoro::waitFor(rig.service->endSession());
    rig.advance(100ms);
    expectClean();
}
