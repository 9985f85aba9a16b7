// Opening sessions between a console and a device, relaying their signals, refusing
// what must be refused and ending sessions from either side or on the clock.
#include <gtest/gtest.h>

#include <QTest>

#include "broker/turn_credentials.h"
#include "tests/broker/broker_harness.h"

namespace lumora::broker::test {
namespace {

using namespace std::chrono_literals;
using protocol::SessionIncoming;
using protocol::SessionStarted;

// Written by hand because the double space after the first comma and the extra member "x" would be
// easy to lose if the broker parsed the frame and wrote it again. In the raw string, \r\n stays an
// escape inside the JSON, not a real line break.
QString signalText(const std::string& sessionId, const char* kind) {
    // Odd spacing on purpose: the relay must pass frames on byte for byte.
    return QString::fromStdString(R"({"type":"signal",  "sessionId":")" + sessionId +
                                  R"(","payload":{"kind":")" + kind +
                                  R"(","sdp":"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n"}, "x":1})");
}

// Follows one session from the code to its end. The device's code opens it, both ends get the same
// id, expiry and servers, signals pass both ways, and a third console that knows the id can do
// nothing with it.
TEST(BrokerSession, ConnectOpensOneSessionForBothEndsAndRelaysSignalsUnchanged) {
    BrokerHarness h(60);
    std::string code;
    auto device = h.device("dev-1", "s1", &code);
    auto console = h.console("sup-1");
    console->send(protocol::SessionConnect("req-7", code));
    const auto started = console->expectMessage<SessionStarted>();
    const auto incoming = device->expectMessage<SessionIncoming>();
    // Both messages are pointers that are null if the expected one did not come, so this must
    // stand before the first use.
    ASSERT_TRUE(started && incoming);
    EXPECT_EQ(started->requestId, "req-7");
    EXPECT_EQ(started->sessionId, incoming->sessionId);
    EXPECT_EQ(started->deviceId, "dev-1");
    EXPECT_EQ(started->deviceName, "PC dev-1");
    EXPECT_FALSE(started->resumes);
    // A guest gets the guest limit, on both ends alike.
    EXPECT_EQ(started->expiresAt, h.clock.now() + 600s);
    EXPECT_EQ(incoming->expiresAt, started->expiresAt);
    // rfind with position 0 tests for a prefix: it gives 0 if the id begins with "guest:" and npos
    // otherwise.
    EXPECT_EQ(incoming->accountId.rfind("guest:", 0), 0u);
    EXPECT_FALSE(incoming->signedIn || incoming->tarvoSession || incoming->approvalRequired);
    EXPECT_FALSE(incoming->tarvoConsent);

    // STUN, then TURN with credentials coturn accepts until the expiry in the user name.
    ASSERT_EQ(started->iceServers.size(), 2u);
    EXPECT_EQ(started->iceServers, incoming->iceServers);
    EXPECT_EQ(started->iceServers[0].urls, h.config.stunUrls);
    EXPECT_FALSE(started->iceServers[0].username);
    const auto& turn = started->iceServers[1];
    EXPECT_EQ(turn.urls, h.config.turn->urls);
    // The user name is "<expiry>:<session id>", with the expiry in whole Unix seconds one hour
    // from now. The TURN credentials thus outlast the 600 seconds of a guest session.
    const auto expiry =
        std::chrono::duration_cast<std::chrono::seconds>((h.clock.now() + 3600s).time_since_epoch())
            .count();
    EXPECT_EQ(turn.username, std::to_string(expiry) + ":" + started->sessionId);
    // Computed again from the shared secret, the session id and the same expiry; a difference in
    // any of the three would change the credential.
    EXPECT_EQ(turn.credential,
              turnCredentials("turn-secret", started->sessionId, expiry).credential);

    const std::string id = started->sessionId;
    device->sendText(signalText(id, "offer"));
    EXPECT_EQ(console->nextText(), signalText(id, "offer"));
    console->sendText(signalText(id, "answer"));
    EXPECT_EQ(device->nextText(), signalText(id, "answer"));

    // Someone outside the session can neither inject signals nor end it.
    auto stranger = h.console("sup-2");
    stranger->sendText(signalText(id, "answer"));
    stranger->send(protocol::SessionEnd(id, std::nullopt));
    EXPECT_TRUE(device->quiet());
    // The device's check has already waited, and frames for the other two would have come in that
    // time, so no further wait is needed.
    EXPECT_TRUE(console->quiet(0));
    EXPECT_TRUE(stranger->quiet(0));

    console->send(protocol::SessionEnd(id, std::nullopt));
    const auto ended = device->expectMessage<protocol::SessionEnded>();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->sessionId, id);
    EXPECT_EQ(ended->by, "support");
    // The side that ends a session gets no session.ended itself; only the other end is told.
    EXPECT_TRUE(console->quiet());
    EXPECT_TRUE(h.broker->liveSessionIds().empty());
}

// Console a holds its single allowed session throughout, while console b uses up its guesses. The
// order matters, because the rejections before the guesses also show which attempts are not
// counted.
TEST(BrokerSession, RefusalsAndTheWrongCodeRateLimit) {
    BrokerHarness h(61, [](BrokerConfig& c) { c.maxSessions = 1; });
    std::string code1, code2;
    auto d1 = h.device("dev-1", "s1", &code1);
    auto d2 = h.device("dev-2", "s2", &code2);
    auto a = h.console("sup-a");
    auto b = h.console("sup-b");
    h.open(*a, *d1, code1);

    // Returns the whole message, since the rate limit checks also need retryAfterSeconds. A
    // message that is no valid rejection gives null.
    auto rejection = [](TestClient& c, const std::string& request, const std::string& code) {
        c.send(protocol::SessionConnect(request, code));
        return std::dynamic_pointer_cast<const protocol::SessionRejected>(
            protocol::ProtocolMessage::fromJson(c.expect("session.rejected")));
    };
    // Also checks that the rejection repeats the request id, by which a console can match an
    // answer to its attempt.
    auto reason = [&](TestClient& c, const std::string& request, const std::string& code) {
        auto r = rejection(c, request, code);
        EXPECT_TRUE(r && r->requestId == request);
        return r ? r->reason : std::string();
    };
    // The same code gets two different refusals: a is itself in the session with dev-1, while for
    // b the device is taken by someone else.
    EXPECT_EQ(reason(*a, "r2", code1), "already_connected");
    EXPECT_EQ(reason(*b, "r3", code1), "device_busy");
    // The code is right and dev-2 is free, so only a's limit of one session stands in the way.
    EXPECT_EQ(reason(*a, "r4", code2), "session_limit");
    // The limit belongs to the install, not to one of its links.
    auto a2 = h.console("sup-a");
    EXPECT_EQ(reason(*a2, "r4b", code2), "session_limit");
    std::string wrong = "000000";
    // Raises the last digit until the code belongs to neither device. With two codes to avoid it
    // takes at most two steps, from 000000 to 000002, so the text stays six digits.
    while (wrong == code1 || wrong == code2) {
        wrong[5]++;
    }
    // All five get the plain answer although b was already refused once with device_busy, so that
    // refusal of a valid code does not count as a wrong guess.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(reason(*b, "w" + std::to_string(i), wrong), "invalid_code");
    }
    // The sixth attempt within the minute is refused even with the right code.
    const auto limited = rejection(*b, "r5", code2);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->reason, "rate_limited");
    EXPECT_EQ(limited->retryAfterSeconds, 60);
    h.clock.advance(30s);
    // 30 of the 60 seconds have passed. The refused attempt r5 did not start the wait again, or
    // this would be 60.
    EXPECT_EQ(rejection(*b, "r6", code2)->retryAfterSeconds, 30);
    // Attempts refused by the limit never reach the device, even with its right code.
    EXPECT_TRUE(d2->quiet());
    // The same console on a new link is still the same console.
    b.reset();
    auto b2 = h.console("sup-b");
    EXPECT_EQ(reason(*b2, "r7", code2), "rate_limited");
    h.clock.advance(30s);
    // 60 seconds after the guesses the limit is lifted, and the code that was refused before now
    // opens the session.
    h.open(*b2, *d2, code2, "r8");

    // A console that gives no install id cannot shed its count by reconnecting either.
    auto anonymous = [&] {
        auto c = h.client();
        c->send(protocol::SupportHello(protocol::kProtocolVersion, "windows", std::nullopt,
                                       std::nullopt, std::nullopt, {}));
        c->expect("support.ready");
        return c;
    };
    auto anon = anonymous();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(reason(*anon, "a" + std::to_string(i), wrong), "invalid_code");
    }
    anon.reset();
    // The temporary client lives until the end of the full expression, so its link stays up while
    // the answer is awaited.
    EXPECT_EQ(reason(*anonymous(), "a5", wrong), "rate_limited");
}

// Four consoles guess wrong five times each. None goes over its own limit, but together they make
// 20, so a fifth console's first attempt is refused even with the right code, and works after a
// minute.
TEST(BrokerSession, FreshInstallIdsDoNotBuyMoreGuessesFromOneAddress) {
    BrokerHarness h(64);
    std::string code;
    auto device = h.device("dev-1", "s", &code);
    const std::string wrong = code == "000000" ? "000001" : "000000";
    auto reason = [](TestClient& c, const std::string& tried) {
        c.send(protocol::SessionConnect("r", tried));
        return c.expect("session.rejected").value("reason", "");
    };
    for (int n = 0; n < 4; ++n) {
        auto guesser = h.console("sup-guess-" + std::to_string(n));
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(reason(*guesser, wrong), "invalid_code");
        }
    }
    auto fresh = h.console("sup-fresh");
    EXPECT_EQ(reason(*fresh, code), "rate_limited");
    h.clock.advance(60s);
    h.open(*fresh, *device, code);
}

// Each case opens a session, lets one side act and checks what the other one hears. The time limit
// is tested apart from the table, since there both ends hear the same.
TEST(BrokerSession, EndsFromEitherSideAndFromTheClock) {
    BrokerHarness h(62);
    struct Case {
        const char* what;
        std::function<void(TestClient& console, TestClient& device, const std::string& id)> act;
        bool deviceHears;  // else the console hears
        const char* by;
    };
    const Case cases[] = {
        {"device declines",
         [](TestClient&, TestClient& d, const std::string& id) {
             d.send(protocol::SessionEnd(id, "declined"));
         },
         false, "declined"},
        {"device ends",
         [](TestClient&, TestClient& d, const std::string& id) {
             d.send(protocol::SessionEnd(id, std::nullopt));
         },
         false, "device"},
        {"device's desktop hands no screen over",
         [](TestClient&, TestClient& d, const std::string& id) {
             d.send(protocol::SessionEnd(id, "screen_unavailable"));
         },
         false, "screen_unavailable"},
        {"console names the device's reason",
         [](TestClient& c, TestClient&, const std::string& id) {
             // A reason counts only from the device: the same text sent by the console is reported
             // as "support".
             c.send(protocol::SessionEnd(id, "screen_unavailable"));
         },
         true, "support"},
        {"device link drops", [](TestClient&, TestClient& d, const std::string&) { d.abort(); },
         false, "disconnect"},
        {"console link drops", [](TestClient& c, TestClient&, const std::string&) { c.abort(); },
         true, "disconnect"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string code;
        // New ids for each case, so that none meets a device, code or session left by the one
        // before.
        const std::string deviceId = "dev-" + std::to_string(++n);
        auto device = h.device(deviceId, "s", &code);
        auto console = h.console("sup-" + deviceId);
        const auto id = h.open(*console, *device, code).id();
        c.act(*console, *device, id);
        TestClient& hearer = c.deviceHears ? *device : *console;
        const Json ended = hearer.expect("session.ended");
        EXPECT_EQ(ended.value("sessionId", ""), id);
        EXPECT_EQ(ended.value("by", ""), c.by);
    }
    // Ends caused by a dropped link reach the broker only through its event loop, so it gets a
    // moment before the list of sessions is checked.
    QTest::qWait(100);
    EXPECT_TRUE(h.broker->liveSessionIds().empty());

    auto [device, console, code, id] = h.pair("dev-clock", "sup-clock");
    // One second short of the guest limit of 600 nothing may happen; the next second reaches it
    // exactly.
    h.clock.advance(599s);
    EXPECT_TRUE(console->quiet(100));
    h.clock.advance(1s);
    for (TestClient* end : {console.get(), device.get()}) {
        // The device has also been sent new codes over these ten minutes, so they have to be
        // skipped.
        const Json ended = end->expectPastCodes("session.ended");
        EXPECT_EQ(ended.value("sessionId", ""), id);
        EXPECT_EQ(ended.value("by", ""), "time_limit");
    }
}

// Covers both allowlists first, then the renewal of credentials, and last a limit set by the
// operator on a session that had none.
TEST(BrokerSession, AllowlistsLiftTheLimitAndTurnCredentialsAreRenewed) {
    BrokerHarness h(63, [](BrokerConfig& c) {
        c.unlimitedSupportIds = {"sup-vip"};
        c.unlimitedDeviceIds = {"dev-kiosk"};
    });
    Json ready;
    auto guest = h.console("sup-guest", std::nullopt, &ready);
    EXPECT_EQ(ready.at("sessionLimitSeconds"), 600);
    EXPECT_EQ(ready.at("maxSessions"), 10);
    EXPECT_EQ(ready.at("signedIn"), false);
    auto vip = h.console("sup-vip", std::nullopt, &ready);
    EXPECT_TRUE(ready.at("sessionLimitSeconds").is_null());

    std::string kioskCode, pcCode;
    auto kiosk = h.device("dev-kiosk", "s", &kioskCode);
    auto pc = h.device("dev-pc", "s", &pcCode);
    // One listed end is enough: here a guest console reaches a listed device, and below a listed
    // console reaches an ordinary device.
    EXPECT_TRUE(h.open(*guest, *kiosk, kioskCode).started.at("expiresAt").is_null());
    const auto opened = h.open(*vip, *pc, pcCode);
    EXPECT_TRUE(opened.started.at("expiresAt").is_null());
    EXPECT_TRUE(opened.incoming.at("expiresAt").is_null());

    // Unlimited sessions get new credentials well before the old ones run out.
    h.clock.advance(40min);
    EXPECT_TRUE(vip->quiet(50));
    h.clock.advance(5min);
    // Counted from the present time, not from the opening: 45 minutes in, the new expiry lies 105
    // minutes after the start.
    const std::string expected = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                    (h.clock.now() + 3600s).time_since_epoch())
                                                    .count()) +
                                 ":" + opened.id();
    for (TestClient* end : {vip.get(), pc.get()}) {
        const Json limit = end->expectPastCodes("session.limit");
        EXPECT_EQ(limit.value("sessionId", ""), opened.id());
        // The same message type carries limits and credentials, so a renewal must repeat that
        // there is still no limit.
        EXPECT_TRUE(limit.at("expiresAt").is_null());
        EXPECT_EQ(limit.at("iceServers").at(1).value("username", ""), expected);
    }

    // An operator limit reaches both ends and is enforced.
    ASSERT_TRUE(h.broker->sendLimit(opened.id(), h.clock.now() + 300s));
    for (TestClient* end : {vip.get(), pc.get()}) {
        const auto limit =
            protocol::ProtocolMessage::fromJson(end->expectPastCodes("session.limit"));
        ASSERT_TRUE(limit);
        EXPECT_EQ(limit->as<protocol::SessionLimit>()->expiresAt, h.clock.now() + 300s);
    }
    h.clock.advance(300s);
    EXPECT_EQ(vip->expectPastCodes("session.ended").value("by", ""), "time_limit");
    // An id without a live session is answered with false and needs no other handling.
    EXPECT_FALSE(h.broker->sendLimit("no-such-session", std::nullopt));
}

}  // namespace
}  // namespace lumora::broker::test
