// labels: broker-cluster
// A broker node with a cluster's live state in real Redis: codes unique across nodes and
// checked again at connect, and refusals while Redis cannot be reached.
#include <gtest/gtest.h>

#include <QTest>

#include "tests/broker/broker_harness.h"
#include "tests/broker/cluster_servers.h"

namespace lumora::broker::test {
namespace {

std::function<void(BrokerConfig&)> inCluster(const std::string& redis, const std::string& node) {
    return [=](BrokerConfig& c) {
        c.redis = redis;
        c.node = node;
    };
}

TEST(ClusterNode, ACodeIsTheDevicesInRedisAndIsCheckedAgainAtConnect) {
    ClusterServers servers;  // its own Redis: this test rewrites its keys
    BrokerHarness h(100, inCluster(servers.redisUrl(), "n100"));
    QTest::qWait(100);  // the node's link to Redis comes up on the event loop
    std::string code;
    auto device = h.device("dev-c", "s", &code);
    EXPECT_EQ(servers.redis({"GET", "lumora:code:" + code}), "dev-c");
    EXPECT_EQ(servers.redis({"GET", "lumora:at:dev-c"}), "n100");
    const auto lease = std::stoi(servers.redis({"TTL", "lumora:at:dev-c"}));
    EXPECT_TRUE(lease > 10 && lease <= 15) << lease;

    // Redis lost the claim (a failover): the connect claims it again and goes on.
    servers.redis({"DEL", "lumora:code:" + code});
    auto console = h.console("sup-c");
    const std::string id = h.open(*console, *device, code).id();
    EXPECT_EQ(servers.redis({"GET", "lumora:code:" + code}), "dev-c");
    console->send(protocol::SessionEnd(id, std::nullopt));
    device->expect("session.ended");

    // Another node's device holds the code now: this node's device does not have it.
    servers.redis({"SET", "lumora:code:" + code, "dev-elsewhere"});
    console->send(protocol::SessionConnect("r2", code));
    EXPECT_EQ(console->expect("session.rejected").value("reason", ""), "invalid_code");

    // The device's link ends: its code and presence go with it.
    device->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return servers.redis({"EXISTS", "lumora:at:dev-c"}) == "0"; }));
}

TEST(ClusterNode, WithoutRedisNewRegistrationsAndSessionsAreRefusedAndClosed) {
    ClusterServers servers;
    BrokerHarness h(101, inCluster(servers.redisUrl(), "n101"));
    QTest::qWait(100);
    std::string code;
    auto device = h.device("dev-u", "s", &code);
    auto console = h.console("sup-u");
    const std::string id = h.open(*console, *device, code).id();

    servers.stopRedis();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto probe = h.client();
        probe->send(BrokerHarness::registration("dev-new", "s"));
        const auto reply = probe->next(2000);
        return reply && reply->value("type", "") == "error" &&
               reply->value("code", "") == "unavailable" && probe->waitClosed();
    }, 10000));
    auto other = h.console("sup-other");
    other->send(protocol::SessionConnect("r9", "123456"));
    const Json refused = other->expect("error");
    EXPECT_EQ(refused.value("code", ""), "unavailable");
    EXPECT_TRUE(other->waitClosed());

    // The live session goes on.
    console->send(Json{{"type", "signal"}, {"sessionId", id}, {"payload", {{"kind", "offer"}, {"sdp", "v=0"}}}});
    EXPECT_EQ(device->expectPastCodes("signal").value("sessionId", ""), id);
}

}  // namespace
}  // namespace lumora::broker::test
