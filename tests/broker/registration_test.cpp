// A device's first registration owns its id; codes are unique, renewed on time and die
// when replaced; outdated protocols, banned devices and banned addresses are turned away.
#include <gtest/gtest.h>

#include <QTest>

#include <regex>

#include "core/log.h"
#include "tests/broker/broker_harness.h"

namespace lumora::broker::test {
namespace {

using namespace std::chrono_literals;

TEST(BrokerRegistration, TheFirstSecretOwnsTheDeviceId) {
    core::LogCapture log;
    BrokerHarness h(70);
    EXPECT_TRUE(log.contains("[broker] listening on wss://" + h.host.toStdString() + ":8443/ws"));
    auto first = h.device("dev-x", "secret-1");

    auto thief = h.client();
    thief->send(BrokerHarness::registration("dev-x", "secret-2"));
    const Json error = thief->expect("error");
    EXPECT_EQ(error.value("code", ""), "unauthorized");
    EXPECT_TRUE(thief->waitClosed());
    EXPECT_TRUE(first->connected());
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("secret-"), std::string::npos) << line;
    }

    // The owner coming back on a new link replaces the old one.
    std::string code;
    auto again = h.device("dev-x", "secret-1", &code);
    EXPECT_TRUE(first->waitClosed());
    auto console = h.console("sup-1");
    h.open(*console, *again, code);
}

TEST(BrokerRegistration, CodesAreUniqueRenewedAndTheOldOneDiesAtOnce) {
    BrokerHarness h(71, [](BrokerConfig& c) { c.codeSeconds = 30; });
    std::set<std::string> codes;
    std::vector<std::unique_ptr<TestClient>> devices;
    std::string firstCode;
    core::WallTime firstExpiry;
    for (int i = 0; i < 5; ++i) {
        auto d = h.client();
        d->send(BrokerHarness::registration("dev-" + std::to_string(i), "s"));
        EXPECT_EQ(d->expect("device.registered").value("deviceId", ""), "dev-" + std::to_string(i));
        const auto code = d->expectMessage<protocol::DeviceCode>();
        ASSERT_TRUE(code);
        EXPECT_TRUE(std::regex_match(code->code, std::regex("[0-9]{6}"))) << code->code;
        EXPECT_EQ(code->expiresAt, h.clock.now() + 30s);
        // A set drops duplicates, so a size of 5 after the loop means that all five codes differ.
        codes.insert(code->code);
        if (i == 0) {
            firstCode = code->code;
            firstExpiry = code->expiresAt;
        }
        devices.push_back(std::move(d));
    }
    EXPECT_EQ(codes.size(), 5u);

    // The new code comes while the old one still has time left: the device's countdown
    // never stands at zero.
    h.clock.advance(24s);
    EXPECT_TRUE(devices[0]->quiet(50));
    // A code lives 30 seconds and is renewed after 25. At 24 nothing comes; at 25 the old one has
    // 5 seconds left and the new one runs until 55.
    h.clock.advance(1s);
    const auto renewed = devices[0]->expectMessage<protocol::DeviceCode>();
    ASSERT_TRUE(renewed);
    EXPECT_GE(firstExpiry - h.clock.now(), 5s);
    EXPECT_NE(renewed->code, firstCode);
    EXPECT_EQ(renewed->expiresAt, h.clock.now() + 30s);

    auto console = h.console("sup-1");
    // By its own expiry time this code would be good for 5 more seconds. It is refused because the
    // new one has replaced it.
    console->send(protocol::SessionConnect("old", firstCode));
    EXPECT_EQ(console->expect("session.rejected").value("reason", ""), "invalid_code");
    h.open(*console, *devices[0], renewed->code, "new");

    // An offline device's code is gone with it.
    const auto lastCode = devices[4]->expectMessage<protocol::DeviceCode>();
    ASSERT_TRUE(lastCode);
    // The clock does not move after this, so the refusal below comes from the lost link and not
    // from an expired code.
    devices[4]->abort();
    QTest::qWait(100);
    console->send(protocol::SessionConnect("gone", lastCode->code));
    EXPECT_EQ(console->expect("session.rejected").value("reason", ""), "invalid_code");
}

TEST(BrokerRegistration, OutdatedProtocolsAreTurnedAway) {
    BrokerHarness h(72);
    const Json hello = protocol::SupportHello(2, "windows", std::nullopt, "sup", "s", {}).toJson();
    const Json reg = BrokerHarness::registration("dev", "s").toJson();
    // Version 2 is accepted only as an integer. The cases cover older and newer numbers, 2.0, the
    // string "2" and null, so a check that converts types would let some of them through.
    const std::pair<Json, Json> cases[] = {
        {reg, Json(1)},   {reg, Json(3)},   {reg, Json(2.0)},
        {reg, Json("2")}, {hello, Json(1)}, {hello, Json(nullptr)},
    };
    for (const auto& [message, version] : cases) {
        Json m = message;
        // Overwrites the version in a copy, so the rest of the message stays valid and the version
        // alone can be the reason for the refusal.
        m["protocol"] = version;
        SCOPED_TRACE(m.dump());
        auto c = h.client();
        c->send(m);
        EXPECT_EQ(c->expect("error").value("code", ""), "unsupported_protocol");
        EXPECT_TRUE(c->waitClosed());
    }
}

TEST(BrokerRegistration, BannedDevicesGetNoCodeAndBannedAddressesNoLink) {
    {
        BrokerHarness h(73, [](BrokerConfig& c) { c.bannedDeviceIds = {"dev-bad"}; });
        auto d = h.client();
        d->send(BrokerHarness::registration("dev-bad", "s"));
        d->expect("device.registered");
        d->expect("device.blocked");
        h.clock.advance(300s);
        EXPECT_TRUE(d->quiet());
        // The banned device keeps its link but gets no code, even after 300 seconds in which
        // renewals would have come.
        EXPECT_TRUE(d->connected());
    }
    // The configured address is in IPv6-mapped form while the client comes over IPv4, so the two
    // forms must be treated as the same address.
    BrokerHarness h(74, [](BrokerConfig& c) { c.bannedAddresses = {"::ffff:127.0.0.1"}; });
    TestClient c(h.pki.caPem());
    c.open(h.host);  // may already be closed again when this returns
    EXPECT_EQ(c.expect("error").value("code", ""), "banned");
    EXPECT_TRUE(c.waitClosed());
}

TEST(BrokerRegistration, NewIdsComeAtARateUpToACapAndUnusedOnesAreForgotten) {
    core::LogCapture log;
    BrokerHarness h(97, [](BrokerConfig& c) {
        c.newDeviceIdsPerHour = 60;
        c.newDeviceIdBurst = 3;
        c.maxDevices = 5;
    });
    // The first answer to a registration: its type, or the error's code.
    const auto registerAs = [&h](const std::string& id) {
        auto c = h.client();
        c->send(BrokerHarness::registration(id, "s"));
        const auto answer = c->next();
        if (!answer) {
            return std::string("nothing");
        }
        return answer->value("type", "") == "error" ? answer->value("code", "")
                                                    : answer->value("type", "");
    };
    for (const char* id : {"dev-0", "dev-1", "dev-2"}) {
        EXPECT_EQ(registerAs(id), "device.registered") << id;
    }
    EXPECT_EQ(registerAs("dev-3"), "unavailable");
    EXPECT_EQ(registerAs("dev-0"), "device.registered");  // a known id is no new row
    h.clock.advance(60s);
    EXPECT_EQ(registerAs("dev-3"), "device.registered");
    h.clock.advance(60s);
    EXPECT_EQ(registerAs("dev-4"), "device.registered");
    // The whole store is full now: refusals are logged once per run of them.
    h.clock.advance(60s);
    EXPECT_EQ(registerAs("dev-5"), "unavailable");
    h.clock.advance(60s);
    EXPECT_EQ(registerAs("dev-6"), "unavailable");
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("new device ids refused") != std::string::npos;
                            }),
              1)
        << testing::PrintToString(lines);
    // A day on, ids that never had a session, a ban or a link are gone.
    QTest::qWait(200);  // the broker sees the clients' links end
    h.clock.advance(25h);
    EXPECT_TRUE(log.contains("[broker] forgot 5 device ids unused for a day"))
        << testing::PrintToString(log.lines());
    EXPECT_EQ(registerAs("dev-7"), "device.registered");
}

TEST(BrokerRegistration, ALinkThatNeverSaysHelloIsClosed) {
    BrokerHarness h(69);
    auto c = h.client();
    c->send(protocol::SessionConnect("r", "123456"));  // not a first message: ignored
    h.clock.advance(9s);
    // The early message brings neither an answer nor more time: the limit still runs from the
    // connection, so 9 seconds pass quietly and the tenth closes the link.
    EXPECT_TRUE(c->quiet(50));
    EXPECT_TRUE(c->connected());
    h.clock.advance(1s);
    EXPECT_TRUE(c->waitClosed());
}

}  // namespace
}  // namespace lumora::broker::test
