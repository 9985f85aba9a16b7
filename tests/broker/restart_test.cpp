// A remote restart: the session survives the device's reboot, is offered to the device
// again when it registers, and reaches the console once the device starts it.
#include <gtest/gtest.h>

#include <QTest>

#include "tests/broker/broker_harness.h"

namespace lumora::broker::test {
namespace {

using namespace std::chrono_literals;

// Gives the raw text of a signal frame. The tests send this text and later compare it with
// nextText(), so both uses must build exactly the same string for the same session id.
QString offer(const std::string& sessionId) {
    return QString::fromStdString(R"({"type":"signal","sessionId":")" + sessionId +
                                  R"(","payload":{"kind":"offer","sdp":"v=0"}})");
}

// Announces the restart and lets the device's link drop; gives the old session id.
std::string rebootAway(BrokerHarness& h, TestClient& console, std::unique_ptr<TestClient>& device,
                       const std::string& code) {
    // h.open() pairs the two clients through the code and leaves a live session, whose id every
    // later check in this helper uses.
    std::string id = h.open(console, *device, code).id();
    device->send(protocol::SessionReboot(id));
    // Both ends must hear of the restart before the link goes. The deadline is compared exactly,
    // which works because the harness clock moves only when a test advances it.
    for (TestClient* end : {&console, device.get()}) {
        const auto rebooting = end->expectMessage<protocol::SessionRebooting>();
        EXPECT_TRUE(rebooting && rebooting->sessionId == id &&
                    rebooting->resumeUntil == h.clock.now() + 10min);
    }
    // The drop has to come after the announcement was confirmed. The same drop without a pending
    // restart ends the session as "disconnect", as the cancel test below shows.
    device->abort();
    const Json ended = console.expect("session.ended");
    EXPECT_EQ(ended.value("sessionId", ""), id);
    EXPECT_EQ(ended.value("by", ""), "reboot");
    // The pointer is taken by reference, so the caller's device is null from here on and a
    // returning device needs a new client.
    device.reset();
    return id;
}

TEST(BrokerRestart, TheSessionResumesWhenTheDeviceStartsItAgain) {
    BrokerHarness h(75);
    std::string code;
    auto device = h.device("dev-r", "s", &code);
    auto console = h.console("sup-r");
    const std::string oldId = rebootAway(h, *console, device, code);
    // Three of the ten minutes pass, so the session may still be resumed, and the console is told
    // nothing meanwhile.
    h.clock.advance(3min);
    EXPECT_TRUE(console->quiet(50));

    auto back = h.device("dev-r", "s");
    const auto incoming = back->expectMessage<protocol::SessionIncoming>();
    ASSERT_TRUE(incoming);
    // The resumed session gets a new id, and the old one travels along in resumes so that either
    // end can link the two.
    EXPECT_EQ(incoming->resumes, oldId);
    EXPECT_NE(incoming->sessionId, oldId);
    EXPECT_FALSE(incoming->tarvoConsent);
    EXPECT_EQ(incoming->iceServers.size(), 2u);
    EXPECT_TRUE(console->quiet());  // nothing until the device's user allows it

    // The device's first signal is what starts the session for the console. The console must get
    // session.started first and then this same offer, not lose it as a mere trigger.
    back->sendText(offer(incoming->sessionId));
    const auto started = console->expectMessage<protocol::SessionStarted>();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->sessionId, incoming->sessionId);
    EXPECT_EQ(started->resumes, oldId);
    // The request id is still that of the console's first connect, as it sent no new one.
    EXPECT_EQ(started->requestId, "r1");
    EXPECT_EQ(started->expiresAt, incoming->expiresAt);
    EXPECT_EQ(console->nextText(), offer(incoming->sessionId));
    console->sendText(offer(incoming->sessionId));
    EXPECT_EQ(back->nextText(), offer(incoming->sessionId));
}

TEST(BrokerRestart, ResumingFailsOnTimeoutOrTimeLimitAndStopsOnDecline) {
    BrokerHarness h(76, [](BrokerConfig& c) {
        // The limit of 300 s is shorter than the 600 s restart window, so dev-short runs into its
        // time limit first. The unlimited dev-slow has no such limit and can only run into the
        // window's end.
        c.guestSessionSeconds = 300;
        c.unlimitedDeviceIds = {"dev-slow"};
    });
    std::string slowCode, shortCode, declineCode;
    auto slow = h.device("dev-slow", "s", &slowCode);
    auto shortLived = h.device("dev-short", "s", &shortCode);
    auto decliner = h.device("dev-no", "s", &declineCode);
    auto c1 = h.console("sup-1");
    auto c2 = h.console("sup-2");
    auto c3 = h.console("sup-3");
    // All three restarts begin at the same clock reading, so the deadlines fall 300 s and 600 s
    // after it.
    const auto slowId = rebootAway(h, *c1, slow, slowCode);
    const auto shortId = rebootAway(h, *c2, shortLived, shortCode);
    const auto declineId = rebootAway(h, *c3, decliner, declineCode);

    // The resumed offer is declined: the console's waiting session ends.
    auto back = h.device("dev-no", "s");
    const auto incoming = back->expectMessage<protocol::SessionIncoming>();
    ASSERT_TRUE(incoming);
    back->send(protocol::SessionEnd(incoming->sessionId, "declined"));
    const Json declined = c3->expect("session.ended");
    // The device declined under the new id, but the console is told under the old one, the only id
    // it has seen.
    EXPECT_EQ(declined.value("sessionId", ""), declineId);
    EXPECT_EQ(declined.value("by", ""), "declined");

    h.clock.advance(300s);  // the guest limit runs out during the restart
    const Json limit = c2->expect("session.resume_failed");
    EXPECT_EQ(limit.value("sessionId", ""), shortId);
    EXPECT_EQ(limit.value("reason", ""), "time_limit");
    // The unlimited session has used 300 of its 600 s and must not fail together with the other.
    EXPECT_TRUE(c1->quiet(50));

    h.clock.advance(300s);  // ten minutes without the device
    const Json timeout = c1->expect("session.resume_failed");
    EXPECT_EQ(timeout.value("sessionId", ""), slowId);
    EXPECT_EQ(timeout.value("reason", ""), "timeout");
    // A device that comes back after the window closed registers normally but is offered nothing.
    auto late = h.device("dev-slow", "s");
    EXPECT_TRUE(late->quiet());
    EXPECT_TRUE(h.broker->liveSessionIds().empty());
}

TEST(BrokerRestart, AConsoleThatStopsWaitingWithdrawsTheResumedOffer) {
    BrokerHarness h(78);
    std::string code;
    auto device = h.device("dev-w", "s", &code);
    auto console = h.console("sup-w");
    const std::string oldId = rebootAway(h, *console, device, code);
    auto back = h.device("dev-w", "s");
    const auto incoming = back->expectMessage<protocol::SessionIncoming>();
    ASSERT_TRUE(incoming);
    // The console only knows the old id until the resumed session has started.
    console->send(protocol::SessionEnd(oldId, std::nullopt));
    const auto ended = back->expectMessage<protocol::SessionEnded>();
    ASSERT_TRUE(ended);
    // The console ended the old id, and the device hears the end under the new id it was offered.
    EXPECT_EQ(ended->sessionId, incoming->sessionId);
    EXPECT_EQ(ended->by, "support");
    // A late answer to the withdrawn offer must not start the session after all.
    back->sendText(offer(incoming->sessionId));
    EXPECT_TRUE(console->quiet());
    EXPECT_TRUE(h.broker->liveSessionIds().empty());
}

TEST(BrokerRestart, ACancelledRestartIsAnOrdinarySessionAgain) {
    BrokerHarness h(77);
    auto [device, console, code, id] = h.pair("dev-c", "sup-c");
    device->send(protocol::SessionReboot(id));
    console->expect("session.rebooting");
    device->expect("session.rebooting");
    device->send(protocol::SessionRebootCancel(id));
    // No reply to the cancel is awaited, so the event loop gets time to deliver it. An abort right
    // behind the message could drop the link before the broker has read it.
    QTest::qWait(50);
    device->abort();
    const Json ended = console->expect("session.ended");
    // With the restart cancelled, the drop counts as a plain disconnect and not as "reboot".
    EXPECT_EQ(ended.value("by", ""), "disconnect");
    // Only the session's device may announce a restart.
    std::string code2;
    auto d2 = h.device("dev-d", "s", &code2);
    const std::string id2 = h.open(*console, *d2, code2, "r2").id();
    // The console's announcement has no effect: the device gets no session.rebooting.
    console->send(protocol::SessionReboot(id2));
    EXPECT_TRUE(d2->quiet());
}

}  // namespace
}  // namespace lumora::broker::test
