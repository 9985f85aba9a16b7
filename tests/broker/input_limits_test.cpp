// What a misbehaving client can do: garbage is ignored until there is too much of it,
// oversized frames and floods cut the link, and nobody else notices.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <limits>

#include "tests/broker/broker_harness.h"

namespace lumora::broker::test {
namespace {

using namespace std::chrono_literals;

// Frames the broker cannot read, of every kind it must shrug off.
void sendGarbage(TestClient& c, int count) {
    for (int i = 0; i < count; ++i) {
        switch (i % 6) {
            case 0:
                c.sendBinary("\x01\x02");
                break;
            case 1:
                c.sendText("{not json");
                break;
            case 2:
                c.sendText("[1,2,3]");
                break;
            case 3:
                c.sendText(R"({"type":"Device.Register"})");
                break;
            case 4:
                c.sendText(R"({"type":"session.connect","requestId":7,"code":"1"})");
                break;
            default:
                c.sendText(R"("just a string")");
                break;
        }
    }
}

TEST(BrokerInput, UnreadableFramesAreIgnoredUntilAHundredInARow) {
    BrokerHarness h(80);
    auto c = h.client();
    sendGarbage(*c, 99);
    c->send(BrokerHarness::registration("dev-g", "s"));
    c->expect("device.registered");
    c->expect("device.code");
    sendGarbage(*c, 99);  // the readable message started the count again
    c->send(protocol::SessionStats({.sessionId = "none"}));
    sendGarbage(*c, 99);
    EXPECT_TRUE(c->quiet(200));
    EXPECT_TRUE(c->connected());
    sendGarbage(*c, 1);
    EXPECT_TRUE(c->waitClosed());
}

TEST(BrokerInput, AFrameOverSixtyFourKibibytesCutsTheLink) {
    BrokerHarness h(81);
    auto [device, console, code, id] = h.pair("dev-big", "sup-big");
    // Just under the limit is still relayed.
    const std::string head =
        R"({"type":"signal","sessionId":")" + id + R"(","payload":{"kind":"offer","sdp":")";
    const std::string tail = "\"}}";
    const std::string fits =
        head + std::string(std::size_t{64} * 1024 - head.size() - tail.size(), 'a') + tail;
    device->sendText(QString::fromStdString(fits));
    const auto relayed = console->nextText();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->size(), 64 * 1024);
    device->sendText(
        QString::fromStdString(head + std::string(std::size_t{64} * 1024, 'a') + tail));
    EXPECT_TRUE(device->waitClosed());
    EXPECT_EQ(console->expect("session.ended").value("by", ""), "disconnect");
    EXPECT_TRUE(console->connected());
}

TEST(BrokerInput, MoreThanFiftyMessagesASecondForFiveSecondsCutsTheLink) {
    BrokerHarness h(82);
    auto steady = h.device("dev-50", "s");
    auto flood = h.device("dev-51", "s");
    auto burst = [](TestClient& c, int n) {
        for (int i = 0; i < n; ++i) {
            c.send(protocol::SessionStats({.sessionId = "none", .rttMs = i}));
        }
        QTest::qWait(100);
    };
    for (int second = 0; second < 6; ++second) {
        burst(*steady, 50);  // at the limit, never over it
        burst(*flood, 51);
        if (second < 4) {
            EXPECT_TRUE(flood->connected()) << second;
        }
        h.clock.advance(1s);
    }
    EXPECT_TRUE(flood->waitClosed());
    EXPECT_TRUE(steady->connected());
    // A pause resets the count: four busy seconds, a quiet one, four more are fine.
    auto pausing = h.device("dev-p", "s");
    for (int second = 0; second < 9; ++second) {
        burst(*pausing, second == 4 ? 0 : 60);
        h.clock.advance(1s);
    }
    EXPECT_TRUE(pausing->connected());
}

TEST(BrokerInput, AClientThatStopsReadingIsCutOffInsteadOfQueuedForWithoutEnd) {
    BrokerHarness h(95);
    std::string code;
    auto device = h.device("dev-1", "s", &code);
    RawWebSocket deaf(h);
    deaf.send(protocol::SupportHello(protocol::kProtocolVersion, "windows", std::nullopt,
                                     "sup-deaf", "secret", {}));
    deaf.send(protocol::SessionConnect("r1", code));
    const std::string id = device->expect("session.incoming").value("sessionId", "");
    // Each frame is well under the size limit and the clock stands still, so only the
    // unread pile can end this.
    const QString big = QString::fromStdString(
        protocol::SignalMessage(id, protocol::SdpPayload{"offer", std::string(60000, 'a')})
            .toJson()
            .dump());
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) {
        device->sendText(big);
        QTest::qWait(i % 20 == 0 ? 10 : 0);
        ended = h.broker->liveSessionIds().empty();
    }
    ASSERT_TRUE(ended);
    const Json end = device->expect("session.ended");
    EXPECT_EQ(end.value("by", ""), "disconnect");
    // The broker let go of the deaf link (and of all that was queued for it).
    EXPECT_TRUE(QTest::qWaitFor([&] { return h.broker->linkCount() == 1; }, 5000));
    EXPECT_TRUE(device->connected());
}

TEST(BrokerInput, OutsidersCannotTouchASession) {
    BrokerHarness h(83);
    auto [device, console, code, id] = h.pair("dev-1", "sup-1");
    auto otherConsole = h.console("sup-2");
    auto otherDevice = h.device("dev-2", "s");
    const QString signal = QString::fromStdString(
        protocol::SignalMessage(id, protocol::SdpPayload{"answer", "x"}).toJson().dump());
    for (TestClient* outsider : {otherConsole.get(), otherDevice.get()}) {
        outsider->sendText(signal);
        outsider->send(protocol::SessionEnd(id, "declined"));
        outsider->send(protocol::SessionReboot(id));
        outsider->send(protocol::SessionRebootCancel(id));
        outsider->send(protocol::SessionStats({.sessionId = id, .rttMs = 1}));
        outsider->send(protocol::SessionConnect("r", code));        // a device may not even ask
        outsider->send(BrokerHarness::registration("dev-1", "s"));  // a second hello
        outsider->send(protocol::SupportHello(2, "windows", std::nullopt, "sup-1", "x", {}));
    }
    // The console side may not announce the device's restart either.
    console->send(protocol::SessionReboot(id));
    EXPECT_TRUE(device->quiet());
    EXPECT_TRUE(console->quiet(0));
    EXPECT_EQ(otherConsole->expect("session.rejected").value("reason", ""), "device_busy");
    EXPECT_TRUE(otherConsole->quiet(0));
    EXPECT_TRUE(otherDevice->quiet(0));
    EXPECT_FALSE(h.broker->stats(id)->device || h.broker->stats(id)->support);
    // The session itself is untouched.
    device->sendText(signal);
    EXPECT_EQ(console->nextText(), signal);
    EXPECT_EQ(h.broker->liveSessionIds(), std::vector<std::string>{id});
}

TEST(BrokerInput, MangledMessagesFromBothRolesLeaveTheBrokerServing) {
    BrokerHarness h(84);
    auto [device, console, code, id] = h.pair("dev-1", "sup-1");
    auto senders = h.pair("dev-2", "sup-2");  // a session of their own to play with
    auto newcomer = h.client();
    // Every kind a client may send, each field then swapped for values of other types.
    const std::vector<Json> valid = {
        BrokerHarness::registration("dev-9", "s").toJson(),
        protocol::SupportHello(2, "windows", std::nullopt, "sup-9", "x", {"stats"}).toJson(),
        protocol::SessionConnect("r", code).toJson(),
        protocol::DevicesList::instance()->toJson(),
        protocol::SignalMessage(id, protocol::IcePayload{"c", "0", 0}).toJson(),
        protocol::SessionEnd(id, "declined").toJson(),
        protocol::SessionReboot(id).toJson(),
        protocol::SessionRebootCancel(id).toJson(),
        protocol::SessionStats({.sessionId = id,
                                .rttMs = 1,
                                .lossPct = 0.5,
                                .bitrateInKbps = 2,
                                .bitrateOutKbps = 3,
                                .fps = 4.5,
                                .width = 5,
                                .height = 6,
                                .path = "p"})
            .toJson(),
        protocol::SessionRating(id, 5).toJson(),
    };
    const std::vector<Json> odd = {nullptr,
                                   true,
                                   -1,
                                   0,
                                   2.5,
                                   1e300,
                                   "",
                                   senders.id,
                                   std::string(300, 'x'),
                                   Json::array(),
                                   Json::object(),
                                   Json::array({1, "a"}),
                                   std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::uint64_t>::max()};
    std::size_t sent = 0;
    for (TestClient* sender : {newcomer.get(), senders.console.get(), senders.device.get()}) {
        for (const Json& message : valid) {
            for (const auto& [key, value] : message.items()) {
                for (const Json& replacement : odd) {
                    Json mangled = message;
                    mangled[key] = replacement;
                    sender->send(mangled);
                    ++sent;
                }
            }
            // Something readable now and then, so the garbage rule does not end it early.
            sender->send(protocol::SessionStats({.sessionId = "keep-going"}));
            QTest::qWait(1);
        }
    }
    // Nesting as deep as a frame allows, at the top and inside a field.
    const std::string deep = std::string(30000, '[') + std::string(30000, ']');
    senders.device->sendText(QString::fromStdString(deep));
    senders.device->sendText(QString::fromStdString(R"({"type":"signal","sessionId":")" +
                                                    senders.id + R"(","payload":)" + deep + "}"));
    QTest::qWait(300);
    EXPECT_GT(sent, 1000u);
    const auto live = h.broker->liveSessionIds();
    EXPECT_NE(std::find(live.begin(), live.end(), id), live.end());
    EXPECT_TRUE(device->quiet(0));
    EXPECT_TRUE(console->quiet(0));
    const QString signal = QString::fromStdString(
        protocol::SignalMessage(id, protocol::SdpPayload{"offer", "v=0"}).toJson().dump());
    device->sendText(signal);
    EXPECT_EQ(console->nextText(), signal);
    auto fresh = h.console("sup-3");
    EXPECT_TRUE(fresh->connected());
}

}  // namespace
}  // namespace lumora::broker::test
