/*
 * Drives the service with a fake clock, a fake engine and fake broker links, so that replies,
 * timeouts and link losses happen when a test asks for them. The connector adds a new channel
 * whenever the service starts a link, and link() is the newest one. Tests connect by code, deliver
 * broker messages as JSON, then check what was sent, the phase and text of the session, and
 * whether the link is still held. The link must be opened before it is told ready, and a peer
 * connection exists only once an offer has been delivered.
 */
#include <gtest/gtest.h>

#include "app/support/support_service.h"
#include "app/texts/outcome_texts.h"
#include "tests/support/launch.h"
#include "tests/support/session_fixture.h"
#include "tests/testkit/fake_broker_channel.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::support;
using namespace lumora::support::testing;
using protocol::Json;
using testkit::FakeBrokerChannel;

namespace {

// The broker's acceptance after support.hello. Delivered again on an open link it replaces the
// session limit and the signed-in state, which the limit and device list tests rely on.
Json ready(int maxSessions = 10, bool signedIn = false) {
    return protocol::SupportReady("acc", maxSessions, signedIn, std::nullopt).toJson();
}

Json started(const std::string& sessionId, const std::string& requestId,
             std::optional<std::string> resumes = std::nullopt) {
    return sessionStarted(sessionId, requestId, std::move(resumes))->toJson();
}

Json ended(const std::string& sessionId, const std::string& by) {
    return protocol::SessionEnded(sessionId, by).toJson();
}

Json error(const std::string& code) {
    return protocol::ErrorMessage(code, "").toJson();
}

class SupportServiceTest : public ::testing::Test {
protected:
    core::FakeClock clock;
    rtc::fake::FakeEngine engine;
    // Oldest first, one entry per link started. Channels stay here after they close, so closed and
    // sent can still be read.
    std::vector<std::shared_ptr<FakeBrokerChannel>> channels;
    int changes = 0;
    std::vector<std::string> feed;
    // Declared last so that it is destroyed first: its connector and signal handlers write to the
    // members above.
    std::unique_ptr<SupportService> service;

    void SetUp() override {
        service = std::make_unique<SupportService>(SupportService::Options{
            .clock = clock,
            .engine = engine,
            .identity = {"install-1", "secret-of-48-characters-secret-of-48-characters"},
            .endpoint = QUrl("wss://broker.test:8443/ws"),
            .trust = {},
            .connector =
                [this](const QUrl&) {
                    // The test keeps a share of the channel, so it can open, drop and inspect a
                    // link that the service has already let go of.
                    channels.push_back(std::make_shared<FakeBrokerChannel>());
                    return channels.back();
                },
            .recordingBackend = {},
        });
        QObject::connect(service.get(), &SupportService::changed, [this] { ++changes; });
        QObject::connect(service.get(), &SupportService::feedMessage,
                         [this](const QString& text) { feed.push_back(text.toStdString()); });
    }

    // Needs a link to have been started, since back() on an empty vector is undefined. After a
    // reconnect it means the new channel, so check the old one before connecting again.
    FakeBrokerChannel& link() { return *channels.back(); }

    std::vector<std::string> sentTypes() const {
        std::vector<std::string> out;
        for (const auto& c : channels) {
            for (const auto& m : c->sent) {
                out.push_back(m.value("type", ""));
            }
        }
        return out;
    }

    // Connects by code over a link that comes up ready; returns the request id sent.
    std::string connectReady(const std::string& code = "123456", int maxSessions = 10) {
        // Read before connect(), because just a link that was down needs opening and a ready. On a
        // link that is already ready the request goes out at once and maxSessions has no effect.
        const bool linkUp = service->ready();
        EXPECT_TRUE(service->connect(code));
        if (!linkUp) {
            link().open();
            link().deliver(ready(maxSessions));
        }
        EXPECT_EQ(link().sent.back()["type"], "session.connect");
        return link().sent.back()["requestId"];
    }

    // The started message must carry the id of the request just sent. The lookup can follow at
    // once because the fake engine finishes the session's set-up during delivery, unless a test
    // holds one of its operations.
    std::shared_ptr<SupportSession> openSession(const std::string& sessionId) {
        const std::string requestId = connectReady();
        link().deliver(started(sessionId, requestId));
        return service->find(sessionId);
    }

    // The device's offer answered and its control channel open.
    void makeLive(const std::string& sessionId) {
        // The offer goes first: answering it creates the peer connection that lastPeerConnection()
        // returns. The control channel then takes the session from connecting to live. A failing
        // ASSERT here leaves this helper but not the test that called it.
        link().deliver(protocol::SignalMessage(sessionId, offer()).toJson());
        engine.lastPeerConnection()->emitDataChannel("control");
        ASSERT_EQ(service->find(sessionId)->phase(), SessionPhase::live);
    }
};

}  // namespace

TEST_F(SupportServiceTest, ConnectStartsTheLinkAndSendsTheQueuedRequestOnReady) {
    EXPECT_FALSE(service->linkRunning()) << "no link before it is needed";
    EXPECT_TRUE(service->connect("123456"));
    EXPECT_TRUE(service->connecting());
    ASSERT_EQ(channels.size(), 1u);
    link().open();
    ASSERT_EQ(link().sent.size(), 1u);
    const Json& hello = link().sent[0];
    EXPECT_EQ(hello["type"], "support.hello");
    EXPECT_EQ(hello["client"], "windows");
    EXPECT_EQ(hello["protocol"], 2);
    EXPECT_EQ(hello["installId"], "install-1");
    EXPECT_EQ(hello["features"], Json({"stats", "rating", "limit_update", "ban"}));
    // A token that is absent and one that is null both pass; a real value fails.
    EXPECT_FALSE(hello.contains("token") && !hello["token"].is_null());

    // A refused connect must not notify listeners, so the change count is compared around it.
    const int before = changes;
    EXPECT_FALSE(service->connect("654321")) << "one connect at a time";
    EXPECT_EQ(changes, before);

    // Ready comes at 3 s, within the 15 s wait. Another 20 s takes the clock to 23 s, where a
    // timer left running would already have set an error.
    clock.advance(3s);
    link().deliver(ready());
    ASSERT_EQ(sentTypes(), (std::vector<std::string>{"support.hello", "session.connect"}));
    EXPECT_EQ(link().sent[1]["code"], "123456");
    const std::string requestId = link().sent[1]["requestId"];
    EXPECT_EQ(requestId.size(), 36u);
    clock.advance(20s);
    EXPECT_FALSE(service->lastError().has_value()) << "the wait timer was cancelled";

    // The rejection names the pending request. With that request gone and no session open, the
    // service has no more use for the link and closes it.
    link().deliver(protocol::SessionRejected(requestId, "device_busy", std::nullopt).toJson());
    EXPECT_EQ(service->lastError(), texts::sessionRejectedText("device_busy"));
    EXPECT_TRUE(service->canConnect());
    EXPECT_TRUE(link().closed) << "nothing left that needs the link";
}

TEST_F(SupportServiceTest, ConnectWaitGivesUpAfter15Seconds) {
    EXPECT_TRUE(service->connect("123456"));
    // Checks both sides of the limit: still connecting at 14.999 s, given up at 15 s. The link is
    // never opened, so it is the timer that ends the wait.
    clock.advance(15s - 1ms);
    EXPECT_TRUE(service->connecting());
    clock.advance(1ms);
    EXPECT_FALSE(service->connecting());
    EXPECT_EQ(service->lastError(), "Нет связи с сервером. Повторите попытку.");
    EXPECT_FALSE(service->linkRunning());
    EXPECT_TRUE(link().closed);
}

TEST_F(SupportServiceTest, SessionLimitCountsLiveSessionsOnly) {
    auto a = openSession("s1");
    auto b = openSession("s2");
    ASSERT_TRUE(a && b);
    // Lowers the limit from 10 to 2 while two sessions are live, so the next connect is over the
    // limit without ten sessions being opened.
    link().deliver(ready(2));
    const auto sent = link().sent.size();
    EXPECT_FALSE(service->connect("111111"));
    EXPECT_EQ(service->lastError(), "Открыто максимальное число сеансов");
    EXPECT_EQ(link().sent.size(), sent) << "the broker is not asked";

    // Ending both sessions brings the live count from 2 to 0. They remain listed, so a limit that
    // counted tabs would still refuse the connect below.
    link().deliver(ended("s1", "device"));
    link().deliver(ended("s2", "time_limit"));
    EXPECT_EQ(service->sessions().size(), 2u) << "ended tabs stay open";
    EXPECT_EQ(service->liveSessions(), 0);
    EXPECT_TRUE(service->connect("111111"));
    EXPECT_EQ(link().sent.back()["type"], "session.connect");
}

TEST_F(SupportServiceTest, RatingIsOfferedOnlyAfterALiveSessionEndsForAFairReason) {
    // live says whether the session got as far as the live phase, and offered is the expected
    // result. The two "device" rows differ in live alone, which shows that a fair reason is not
    // enough without a session that worked.
    struct Case {
        const char* by;
        bool live;
        bool offered;
    } cases[] = {
        {"device", true, true},  {"time_limit", true, true}, {"declined", true, false},
        {"banned", true, false}, {"shutdown", true, false},  {"device", false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.by) + (c.live ? " live" : " never live"));
        // Ended sessions stay listed, so each case needs an id of its own. Each round ends its
        // session, which keeps the live count below the limit of 10.
        const std::string id = "s" + std::to_string(++n);
        auto session = openSession(id);
        ASSERT_TRUE(session);
        if (c.live) {
            makeLive(id);
        }
        link().deliver(ended(id, c.by));
        EXPECT_EQ(session->phase(), SessionPhase::ended);
        EXPECT_EQ(session->endText(), texts::sessionEndedText(c.by));
        EXPECT_EQ(session->rating() != nullptr, c.offered);
    }
}

TEST_F(SupportServiceTest, DisconnectEndsWithARatingAndCloseDisposes) {
    auto session = openSession("s1");
    makeLive("s1");
    launch(service->disconnect(session));
    EXPECT_EQ(link().sent.back(), protocol::SessionEnd("s1", std::nullopt).toJson());
    EXPECT_EQ(session->endText(), "Сеанс завершён");
    ASSERT_NE(session->rating(), nullptr);
    // Kept to show that a second disconnect leaves the same prompt in place instead of offering a
    // new one.
    auto* prompt = session->rating();
    launch(service->disconnect(session));  // already ended: nothing more
    EXPECT_EQ(session->rating(), prompt);

    // The prompt was never submitted, so it does not hold the link; a submitted rating does, as
    // the next test shows.
    launch(service->close(session));
    EXPECT_TRUE(service->sessions().empty());
    EXPECT_TRUE(session->disposed());
    EXPECT_TRUE(link().closed) << "no tab, no connect, no rating: the link stops";
    // The test still holds the session here, so the engine objects were freed by disposal and not
    // by the last reference going away.
    EXPECT_EQ(engine.describeOpen(), "nothing open");
}

TEST_F(SupportServiceTest, LinkStaysUpUntilTheLastRatingIsDelivered) {
    auto session = openSession("s1");
    makeLive("s1");
    link().deliver(ended("s1", "device"));
    session->rating()->select(4);
    session->rating()->submit();
    EXPECT_EQ(link().sent.back(), protocol::SessionRating("s1", 4).toJson());
    // Closing the last tab leaves the unanswered rating as the one thing that needs the link. The
    // saved message for the same session id then lets it close.
    launch(service->close(session));
    EXPECT_FALSE(link().closed) << "the rating still waits for its answer";
    link().deliver(protocol::SessionRatingSaved("s1").toJson());
    EXPECT_TRUE(link().closed);
}

TEST_F(SupportServiceTest, RoutesSignalsAndFollowsARebootToItsResume) {
    auto session = openSession("s1");
    // This candidate comes before the offer, when there is no peer connection to add it to. The
    // session keeps it and adds it when makeLive() delivers the offer, hence the count of one
    // below.
    link().deliver(protocol::SignalMessage("s1", candidate("candidate:1")).toJson());
    // An offer is used because it would create a peer connection if it reached the open session by
    // mistake.
    link().deliver(protocol::SignalMessage("nobody", offer()).toJson());
    EXPECT_TRUE(engine.peerConnections().empty()) << "signals for unknown sessions are dropped";
    makeLive("s1");
    EXPECT_EQ(engine.lastPeerConnection()->addedCandidates().size(), 1u);

    link().deliver(protocol::SessionRebooting("s1", clock.now() + 10min).toJson());
    // An end by "reboot" is not final: the session waits in the rebooting phase, and no rating is
    // offered yet.
    link().deliver(ended("s1", "reboot"));
    EXPECT_EQ(session->phase(), SessionPhase::rebooting);
    EXPECT_EQ(session->rating(), nullptr);

    // No session here is called "other", so nothing can take s9 over. The service ends it at the
    // broker and leaves the waiting s1 alone.
    link().deliver(started("s9", "req-x", "other"));
    EXPECT_EQ(link().sent.back(), protocol::SessionEnd("s9", std::nullopt).toJson());
    // The waiting session takes the new id itself, so the tab and the pointer held here stay the
    // same and the count stays at one.
    link().deliver(started("s2", "req-y", "s1"));
    EXPECT_EQ(session->sessionId(), "s2");
    EXPECT_EQ(session->phase(), SessionPhase::connecting);
    EXPECT_EQ(service->sessions().size(), 1u);

    link().deliver(started("s3", "req-z", "s2"));  // s2 is not rebooting
    EXPECT_EQ(link().sent.back(), protocol::SessionEnd("s3", std::nullopt).toJson());
}

TEST_F(SupportServiceTest, FailedResumesEndWithTheirReason) {
    struct Case {
        const char* reason;
        const char* text;
    } cases[] = {
        {"timeout",
         "Устройство не вернулось в сеть за 10 минут после перезагрузки. Подключитесь по новому "
         "коду"},
        {"time_limit", "Время сеанса (10 минут) истекло во время перезагрузки"},
        {"device_busy", "После перезагрузки устройство занято другим сеансом"},
        {"gone", "Не удалось восстановить сеанс после перезагрузки. Подключитесь по новому коду"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "s" + std::to_string(++n);
        auto session = openSession(id);
        makeLive(id);
        // The reboot makes the session wait, and the failed resume then ends it with the text for
        // that reason. It was live before the reboot, so a rating is offered in all four cases,
        // unlike an end while still waiting.
        link().deliver(ended(id, "reboot"));
        link().deliver(protocol::SessionResumeFailed(id, c.reason).toJson());
        EXPECT_EQ(session->endText(), c.text);
        EXPECT_NE(session->rating(), nullptr) << c.reason;
    }
}

TEST_F(SupportServiceTest, BannedStopsTheLinkEndsSessionsAndClearsOnTheNextReady) {
    auto session = openSession("s1");
    makeLive("s1");
    // One error closes the link and ends the open session. The reason for the ban goes to
    // lastError(), while the session shows the ordinary text for a lost connection.
    link().deliver(error("banned"));
    EXPECT_TRUE(service->banned());
    EXPECT_EQ(service->lastError(),
              "Доступ закрыт администратором. С этого компьютера или адреса подключаться нельзя. "
              "Обратитесь к администратору Lumora.");
    EXPECT_TRUE(link().closed);
    EXPECT_EQ(session->phase(), SessionPhase::ended);
    EXPECT_EQ(session->endText(), "Связь с устройством потеряна");
    EXPECT_FALSE(service->ready());

    // A ban does not block a new attempt: connect() starts a second link. Opening it proves
    // nothing yet, so the flag and the error stay until ready arrives.
    EXPECT_TRUE(service->connect("123456"));
    ASSERT_EQ(channels.size(), 2u);
    link().open();
    EXPECT_TRUE(service->banned()) << "until the broker accepts us again";
    link().deliver(ready());
    EXPECT_FALSE(service->banned());
    EXPECT_FALSE(service->lastError().has_value());
}

TEST_F(SupportServiceTest, RefusalsAndBrokerErrors) {
    EXPECT_TRUE(service->connect("123456"));
    link().open();
    // The refusal comes in place of ready. It ends the pending connect, and with no session open
    // the link stops too, but it does not count as a ban.
    link().deliver(error("sign_in_required"));
    EXPECT_EQ(service->lastError(), "Подключение по коду недоступно на этом сервере.");
    EXPECT_FALSE(service->banned());
    EXPECT_FALSE(service->connecting());
    EXPECT_FALSE(service->linkRunning());

    // Brings up a new link, as the first one was stopped by the refusal. Of the two errors that
    // follow, unknown_session stays silent and rate_limited reaches the feed, so exactly one text
    // is expected.
    openSession("s1");
    link().deliver(error("unknown_session"));
    link().deliver(error("rate_limited"));
    EXPECT_EQ(feed, std::vector<std::string>{texts::brokerErrorText("rate_limited")});
}

TEST_F(SupportServiceTest, LinkLossWhileConnectingAndWithOpenTabs) {
    EXPECT_TRUE(service->connect("123456"));
    link().open();
    // Dropped before ready, so the queued request is lost with the link. No tab is open, and the
    // service goes idle instead of reconnecting.
    link().drop();
    EXPECT_EQ(service->lastError(), "Связь с сервером потеряна. Повторите попытку.");
    EXPECT_FALSE(service->connecting());
    EXPECT_FALSE(service->linkRunning()) << "idle after the loss";

    auto session = openSession("s1");
    makeLive("s1");
    // The same loss with a tab open ends the session but keeps the link running, because an ended
    // tab still counts as a use for it.
    link().drop();
    EXPECT_EQ(session->endText(), "Связь с устройством потеряна");
    EXPECT_NE(session->rating(), nullptr);
    EXPECT_TRUE(service->linkRunning()) << "the tab is still open";
}

TEST_F(SupportServiceTest, SignedInConsolesRefreshTheDeviceList) {
    EXPECT_TRUE(service->connect("123456"));
    link().open();
    link().deliver(ready(10, true));
    // Index 0 is the hello, so the list is asked for straight after sign-in is confirmed and ahead
    // of the queued session.connect.
    EXPECT_EQ(link().sent[1]["type"], "devices.list");
    clock.advance(15s);
    EXPECT_EQ(link().sent.back()["type"], "devices.list");
    link().deliver(protocol::DevicesMessage(
                       {{"d1", "Office PC", protocol::DevicePlatform::windows, true, std::nullopt}})
                       .toJson());
    EXPECT_TRUE(service->devicesLoaded());
    ASSERT_EQ(service->devices().size(), 1u);
    // A ready that is not signed in must clear the old list as well as stop the refresh. The 30 s
    // below is twice the wait that brought a refresh above.
    link().deliver(ready(10, false));
    EXPECT_FALSE(service->devicesLoaded());
    EXPECT_TRUE(service->devices().empty());
    const auto sent = link().sent.size();
    clock.advance(30s);
    EXPECT_EQ(link().sent.size(), sent) << "no refresh once signed out";
}

TEST_F(SupportServiceTest, SessionWhoseLinkWentDownDuringItsSetUpOpensEnded) {
    const std::string requestId = connectReady();
    // Set after connectReady() and before the started message, so that the session's own renderer
    // set-up is what stops halfway. That opens the gap in which the link can drop.
    engine.setHold(rtc::fake::Op::InitializeRenderer, true);
    link().deliver(started("s1", requestId));
    ASSERT_EQ(engine.heldCount(), 1u);
    EXPECT_TRUE(service->sessions().empty()) << "listed only once set up";
    link().drop();
    // Lifted before the release so that later operations run at once; releaseHeld() then lets the
    // waiting one finish.
    engine.setHold(false);
    engine.releaseHeld();
    // Lets work queued on the event loop run before the session list is read.
    QCoreApplication::processEvents();
    ASSERT_EQ(service->sessions().size(), 1u);
    const auto session = service->sessions().front();
    EXPECT_EQ(session->phase(), SessionPhase::ended)
        << "its broker link is gone: it must not wait for a screen that cannot come";
    EXPECT_EQ(session->endText(), "Связь с устройством потеряна");
    // It never became live, so there is nothing to rate.
    EXPECT_EQ(session->rating(), nullptr);
    EXPECT_EQ(service->liveSessions(), 0);
}
