// Portal sign-in and signed consent offers, the device list, statistics and ratings, and
// the operator's controls: bans, ending a session, shutting down.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "app/protocol/consent_offer.h"
#include "tests/broker/broker_harness.h"

namespace lumora::broker::test {
namespace {

using namespace std::chrono_literals;

// One known token. Its login comes back as part of accountId and its number as the userId of the
// consent offer.
void portalTokens(BrokerConfig& c) {
    c.portalTokens = {{"tok-ivan", {"ivan", 42}}};
}

// Follows a signed-in console from its hello to a started session, checks the consent offer that
// the device receives, then compares what a guest and a wrong token get.
TEST(BrokerPortal, SignedInConsolesOpenPortalSessionsWithASignedOffer) {
    BrokerHarness h(90, portalTokens);
    Json ready;
    auto console = h.console("sup-p", "tok-ivan", &ready);
    EXPECT_EQ(ready.value("accountId", ""), "tarvo:ivan");
    EXPECT_EQ(ready.at("signedIn"), true);
    // No limit is announced here, and accordingly neither end is given an expiresAt further down.
    EXPECT_TRUE(ready.at("sessionLimitSeconds").is_null());

    std::string code;
    auto device = h.device("dev-p", "device-secret", &code);
    console->send(protocol::SessionConnect("r1", code));
    const auto started = console->expectMessage<protocol::SessionStarted>();
    const auto incoming = device->expectMessage<protocol::SessionIncoming>();
    ASSERT_TRUE(started && incoming);
    EXPECT_FALSE(started->expiresAt);
    EXPECT_EQ(started->os, "linux") << "the device's own system reaches the console";
    EXPECT_FALSE(incoming->expiresAt);
    EXPECT_EQ(incoming->accountId, "tarvo:ivan");
    EXPECT_TRUE(incoming->signedIn && incoming->tarvoSession && incoming->approvalRequired);
    EXPECT_EQ(incoming->tarvoByCode, true);
    ASSERT_TRUE(incoming->tarvoConsent);
    const auto offer = protocol::ConsentOffer::fromJson(*incoming->tarvoConsent);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->userId, 42);
    // An exact match in milliseconds works only because the harness clock stands still unless a
    // test advances it.
    EXPECT_EQ(offer->issuedAt, std::chrono::duration_cast<std::chrono::milliseconds>(
                                   h.clock.now().time_since_epoch())
                                   .count());
    // The offer is checked against this device, session and account together, with the secret the
    // device registered with as the key. The same subject under another secret must fail.
    const protocol::ConsentSubject subject{"dev-p", incoming->sessionId, "tarvo:ivan"};
    EXPECT_TRUE(offer->verify("device-secret", subject));
    EXPECT_FALSE(offer->verify("another-secret", subject));

    console->send(*protocol::DevicesList::instance());
    const auto list = console->expectMessage<protocol::DevicesMessage>();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->devices.size(), 1u);
    EXPECT_EQ(list->devices[0].deviceId, "dev-p");
    EXPECT_EQ(list->devices[0].name, "PC dev-p");
    EXPECT_TRUE(list->devices[0].online);
    // The session started above counts as the device's last one, and the clock has not moved
    // since.
    EXPECT_EQ(list->devices[0].lastSessionAt, h.clock.now());
    EXPECT_EQ(list->devices[0].os, "linux");

    auto guest = h.console("sup-g");
    guest->send(*protocol::DevicesList::instance());
    EXPECT_EQ(guest->expect("error").value("code", ""), "sign_in_required");

    // A console without a token is let in as a guest, but one with an unknown token is refused and
    // cut off rather than treated as a guest.
    auto impostor = h.client();
    impostor->send(protocol::SupportHello(2, "windows", "tok-guess", "sup-x", "s", {}));
    EXPECT_EQ(impostor->expect("error").value("code", ""), "unauthorized");
    EXPECT_TRUE(impostor->waitClosed());
}

TEST(BrokerPortal, StatisticsAndRatingsAreKeptPerSession) {
    BrokerHarness h(91);
    auto [device, console, code, id] = h.pair("dev-s", "sup-s");
    // This first report must leave no trace: the figures read later equal the second one, field
    // for field.
    device->send(protocol::SessionStats({.sessionId = id, .rttMs = 40, .lossPct = 0.5}));
    const protocol::SessionStats latest({.sessionId = id,
                                         .rttMs = 35,
                                         .lossPct = 0.25,
                                         .bitrateInKbps = 900,
                                         .bitrateOutKbps = 1200,
                                         .fps = 14.5,
                                         .width = 1920,
                                         .height = 1080,
                                         .path = "relay"});
    device->send(latest);
    console->send(protocol::SessionStats({.sessionId = id, .rttMs = 36}));
    auto stranger = h.console("sup-x");
    // The sender is no end of this session. Had its report been accepted, the 36 expected below
    // would read 999.
    stranger->send(protocol::SessionStats({.sessionId = id, .rttMs = 999}));
    // Statistics get no reply to wait for, so the broker is given time to handle them all, the
    // stranger's included.
    QTest::qWait(200);
    auto figures = h.broker->stats(id);
    ASSERT_TRUE(figures && figures->device && figures->support);
    EXPECT_EQ(*figures->device, latest.body());
    EXPECT_EQ(figures->support->at("rttMs"), 36);

    console->send(protocol::SessionEnd(id, std::nullopt));
    device->expect("session.ended");
    // Both messages are taken off here because the rating loop reads the very next message that
    // each sender receives.
    device->expect("device.code");
    // Ratings arrive after the end, possibly over a new link of the same install.
    console.reset();
    auto again = h.console("sup-s");
    // Each row pairs with the answer at the same index below. The console's 5 is saved and its 4
    // refused; the device has a rating of its own, so its 3 is saved. The stranger gets the same
    // answer for a real session as the device does for "nope", so it can't learn which sessions
    // exist.
    const std::pair<TestClient*, protocol::SessionRating> sends[] = {
        {again.get(), {id, 5}},    {again.get(), {id, 4}},      {device.get(), {id, 3}},
        {stranger.get(), {id, 1}}, {device.get(), {"nope", 2}},
    };
    const char* answers[] = {"session.rating_saved", "already_rated", "session.rating_saved",
                             "unknown_session", "unknown_session"};
    for (std::size_t i = 0; i < std::size(sends); ++i) {
        sends[i].first->send(sends[i].second);
        const Json answer = sends[i].first->next().value_or(Json::object());
        // Refusals all have the type "error", so they are told apart by their code; other answers
        // are compared by type.
        const std::string got = answer.value("type", "") == "error" ? answer.value("code", "")
                                                                    : answer.value("type", "");
        EXPECT_EQ(got, answers[i]) << i << " " << answer.dump();
    }
    const auto ratings = h.broker->ratings(id);
    ASSERT_TRUE(ratings);
    // The first rating stands: 5, not the later 4.
    EXPECT_EQ(ratings->support, 5);
    EXPECT_EQ(ratings->device, 3);
}

// Runs through three ways to cut a session from the operator's side: banning its device, ending it
// by id, and banning an address. The same console serves all three, so it has to stay connected
// until the last.
TEST(BrokerOperator, BansAndEndsReachBothEnds) {
    BrokerHarness h(92);
    auto [device, console, code, id] = h.pair("dev-b", "sup-b");
    h.broker->banDevice("dev-b");
    for (TestClient* end : {console.get(), device.get()}) {
        const Json ended = end->expect("session.ended");
        EXPECT_EQ(ended.value("sessionId", ""), id);
        EXPECT_EQ(ended.value("by", ""), "banned");
    }
    device->expect("device.blocked");
    // Even after this much time on the broker's clock the blocked device is sent nothing more, and
    // the code it had before the ban is now answered like a wrong one.
    h.clock.advance(150s);
    EXPECT_TRUE(device->quiet());
    console->send(protocol::SessionConnect("r2", code));
    EXPECT_EQ(console->expect("session.rejected").value("reason", ""), "invalid_code");
    // Registering again does not lift the ban.
    device.reset();
    auto back = h.client();
    back->send(BrokerHarness::registration("dev-b", "s"));
    // Registration itself still succeeds; the block is a separate message after it.
    back->expect("device.registered");
    back->expect("device.blocked");

    std::string code2;
    auto d2 = h.device("dev-e", "s", &code2);
    const std::string id2 = h.open(*console, *d2, code2, "r3").id();
    // The reason given here reaches both ends as "by". The result says whether there was a live
    // session to end, so the same call returns false the second time.
    EXPECT_TRUE(h.broker->endSession(id2, "revoked"));
    EXPECT_EQ(console->expect("session.ended").value("by", ""), "revoked");
    EXPECT_EQ(d2->expect("session.ended").value("by", ""), "revoked");
    EXPECT_FALSE(h.broker->endSession(id2, "revoked"));

    std::string code3;
    auto d3 = h.device("dev-f", "s", &code3);
    h.open(*console, *d3, code3, "r4");
    // Written as a dual-stack listener would see it, the ban still meets IPv4 links.
    h.broker->banAddress(QHostAddress("::ffff:127.0.0.1"));
    // The device is first told how its session ended, then why its link is going, and only then is
    // it closed. The console connects from the same address and is closed too.
    EXPECT_EQ(d3->expect("session.ended").value("by", ""), "banned");
    EXPECT_EQ(d3->expect("error").value("code", ""), "banned");
    EXPECT_TRUE(d3->waitClosed());
    EXPECT_TRUE(console->waitClosed());
    // Opened directly rather than through h.client(), and no hello is sent: the refusal comes in
    // answer to the connection alone.
    TestClient late(h.pki.caPem());
    late.open(h.host);
    EXPECT_EQ(late.expect("error").value("code", ""), "banned");
}

TEST(BrokerOperator, ShutdownEndsEverySessionAndClosesEveryLink) {
    BrokerHarness h(93);
    std::string code;
    auto device = h.device("dev-z", "s", &code);
    auto console = h.console("sup-z");
    // A link without a session: it is sent no session.ended to check for, but must be closed like
    // the others.
    auto idle = h.device("dev-idle", "s");
    const std::string id = h.open(*console, *device, code).id();
    // The spy has to exist before shutdown is called, or it could miss the signal.
    QSignalSpy stopped(h.broker.get(), &Broker::stopped);
    h.broker->shutdown();
    for (TestClient* end : {console.get(), device.get()}) {
        const Json ended = end->expect("session.ended");
        EXPECT_EQ(ended.value("sessionId", ""), id);
        EXPECT_EQ(ended.value("by", ""), "shutdown");
    }
    for (TestClient* c : {console.get(), device.get(), idle.get()}) {
        EXPECT_TRUE(c->waitClosed());
    }
    // The signal may already have fired during the waits above, and wait() notices only a new one,
    // so the count is looked at first.
    EXPECT_TRUE(stopped.count() == 1 || stopped.wait(3000));
    EXPECT_EQ(h.broker->linkCount(), 0u);
}

}  // namespace
}  // namespace lumora::broker::test
