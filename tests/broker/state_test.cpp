// What the broker keeps: texts cut to what the protocol needs, bindings, bans, records and
// ratings that outlive a restart, and ids forgotten once they have not been seen for the
// configured time.
#include <gtest/gtest.h>

#include <QTest>

#include "tests/broker/broker_harness.h"

namespace lumora::broker::test {
namespace {

using namespace std::chrono_literals;

std::string repeat(const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += unit;
    }
    return out;
}

std::string errorCode(TestClient& c) {
    return c.expect("error").value("code", "");
}

TEST(BrokerState, StoredTextsAreCutToWhatTheProtocolNeeds) {
    BrokerHarness h(40);
    auto device = h.client();
    device->send(protocol::DeviceRegister(2, "dev-long", "s", repeat("Ж", 150),
                                          protocol::DevicePlatform::windows, "app", {}));
    device->expect("device.registered");
    const std::string code = device->expect("device.code").value("code", "");
    auto console = h.console("sup-long");
    const auto opened = h.open(*console, *device, code);
    EXPECT_EQ(opened.started.value("deviceName", ""), repeat("Ж", 100));

    device->send(protocol::SessionStats(opened.id(), 20, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt,
                                        repeat("relay", 10000)));
    QTest::qWait(200);
    const auto figures = h.broker->stats(opened.id());
    ASSERT_TRUE(figures && figures->device);
    EXPECT_EQ(figures->device->value("path", "").substr(0, 20), "relayrelayrelayr");

    // Ids are not cut (that would make them someone else's): too long is refused.
    const std::string longId(101, 'i');
    auto d2 = h.client();
    d2->send(BrokerHarness::registration(longId, "s"));
    EXPECT_EQ(errorCode(*d2), "unauthorized");
    auto c2 = h.client();
    c2->send(protocol::SupportHello(2, "windows", std::nullopt, longId, "s", {}));
    EXPECT_EQ(errorCode(*c2), "unauthorized");
    console->send(protocol::SessionConnect(longId, code));
    EXPECT_EQ(console->expect("session.rejected").value("reason", ""), "unavailable");
}

TEST(BrokerState, ARestartKeepsBindingsBansRecordsAndRatings) {
    BrokerHarness h(41, [](BrokerConfig& c) { c.portalTokens = {{"tok", {"ivan", 7}}}; });
    std::string code;
    auto device = h.device("dev-a", "secret-a", &code);
    h.device("dev-bad", "s");
    auto console = h.console("sup-a", "tok");
    const std::string id = h.open(*console, *device, code).id();
    const protocol::SessionStats stats(id, 30, 0.5);
    device->send(stats);
    device->send(protocol::SessionRating(id, 4));
    device->expect("session.rating_saved");
    h.broker->banDevice("dev-bad");
    h.broker->banAddress(QHostAddress("10.9.8.7"));
    device.reset();
    console.reset();

    h.restart();
    auto squatter = h.client();
    squatter->send(BrokerHarness::registration("dev-a", "secret-b"));
    EXPECT_EQ(errorCode(*squatter), "unauthorized");
    auto borrower = h.client();
    borrower->send(protocol::SupportHello(2, "windows", std::nullopt, "sup-a", "other", {}));
    EXPECT_EQ(errorCode(*borrower), "unauthorized");
    auto banned = h.client();
    banned->send(BrokerHarness::registration("dev-bad", "s"));
    banned->expect("device.registered");
    banned->expect("device.blocked");

    EXPECT_EQ(h.broker->ratings(id), (SessionRatings{4, std::nullopt}));
    const auto figures = h.broker->stats(id);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->device, stats.body());
    auto back = h.device("dev-a", "secret-a");
    back->send(protocol::SessionRating(id, 1));
    EXPECT_EQ(errorCode(*back), "already_rated");
    auto again = h.console("sup-a", "tok");
    again->send(protocol::SessionRating(id, 5));
    again->expect("session.rating_saved");
    again->send(*protocol::DevicesList::instance());
    const auto list = again->expectMessage<protocol::DevicesMessage>();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->devices.size(), 1u);
    EXPECT_EQ(list->devices[0].deviceId, "dev-a");
    EXPECT_EQ(list->devices[0].name, "PC dev-a");
    EXPECT_TRUE(list->devices[0].online);
    EXPECT_EQ(list->devices[0].lastSessionAt, h.clock.now());
}

TEST(BrokerState, IdsNotSeenForTheSetTimeAreForgotten) {
    BrokerHarness h(42, [](BrokerConfig& c) {
        c.expireUnseenDays = 2;
        c.codeSeconds = 86400;
    });
    h.device("dev-gone", "s1").reset();
    h.console("sup-gone").reset();
    auto online = h.device("dev-online", "s1");
    auto console = h.console("sup-online");
    h.clock.advance(47h);
    // Not yet: the old owner still owns it.
    auto early = h.client();
    early->send(BrokerHarness::registration("dev-gone", "s2"));
    EXPECT_EQ(errorCode(*early), "unauthorized");
    h.clock.advance(2h);
    h.device("dev-gone", "s2");
    auto newConsole = h.client();
    newConsole->send(protocol::SupportHello(2, "windows", std::nullopt, "sup-gone", "new", {}));
    newConsole->expect("support.ready");
    // What stayed online is still bound to its owner.
    auto squatter = h.client();
    squatter->send(BrokerHarness::registration("dev-online", "s2"));
    EXPECT_EQ(errorCode(*squatter), "unauthorized");
    auto borrower = h.client();
    borrower->send(protocol::SupportHello(2, "windows", std::nullopt, "sup-online", "new", {}));
    EXPECT_EQ(errorCode(*borrower), "unauthorized");
}

}  // namespace
}  // namespace lumora::broker::test
