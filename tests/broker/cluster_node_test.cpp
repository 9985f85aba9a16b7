// labels: broker-cluster
// A broker node with a cluster's live state in real Redis: codes unique across nodes and
// checked again at connect, and refusals while Redis cannot be reached.
#include <gtest/gtest.h>

#include <QTest>

#include "tests/broker/broker_harness.h"
#include "tests/broker/cluster_servers.h"

namespace lumora::broker::test {
namespace {

using namespace std::chrono_literals;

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
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return servers.redis({"EXISTS", "lumora:at:dev-c"}) == "0";
    }));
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
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto probe = h.client();
            probe->send(BrokerHarness::registration("dev-new", "s"));
            const auto reply = probe->next(2000);
            return reply && reply->value("type", "") == "error" &&
                   reply->value("code", "") == "unavailable" && probe->waitClosed();
        },
        10000));
    auto other = h.console("sup-other");
    other->send(protocol::SessionConnect("r9", "123456"));
    const Json refused = other->expect("error");
    EXPECT_EQ(refused.value("code", ""), "unavailable");
    EXPECT_TRUE(other->waitClosed());

    // The live session goes on.
    console->send(Json{
        {"type", "signal"}, {"sessionId", id}, {"payload", {{"kind", "offer"}, {"sdp", "v=0"}}}});
    EXPECT_EQ(device->expectPastCodes("signal").value("sessionId", ""), id);
}

QString signal(const std::string& sessionId, const char* kind, int n = 0) {
    return QString::fromStdString(R"({"type":"signal","sessionId":")" + sessionId +
                                  R"(","payload":{"kind":")" + kind + R"(","sdp":"v=)" +
                                  std::to_string(n) + R"("}})");
}

// Nodes of one cluster: the run's Redis and one database of their own.
class Nodes {
public:
    Nodes() : database_(ClusterServers::shared().newDatabase()) {}
    std::function<void(BrokerConfig&)> operator()(const std::string& name) const {
        return
            [redis = ClusterServers::shared().redisUrl(), db = database_, name](BrokerConfig& c) {
                inCluster(redis, name)(c);
                c.database = db;
            };
    }

private:
    std::string database_;
};

TEST(ClusterNode, AConsoleOnOneNodeHasAWholeSessionWithADeviceOnAnother) {
    const Nodes node;
    BrokerHarness a(102, node("n102"));
    BrokerHarness b(103, node("n103"));
    QTest::qWait(100);
    std::string code;
    auto device = b.device("dev-x", "s", &code);
    auto console = a.console("sup-x");

    console->send(protocol::SessionConnect("r1", code));
    const Json started = console->expect("session.started");
    const std::string id = started.value("sessionId", "");
    EXPECT_EQ(started.value("deviceId", ""), "dev-x");
    EXPECT_EQ(device->expect("session.incoming").value("sessionId", ""), id);
    EXPECT_EQ(b.broker->liveSessionIds(), std::vector{id});  // the device's node holds it
    EXPECT_TRUE(a.broker->liveSessionIds().empty());

    // Signals cross both ways, unchanged and in order.
    for (int n = 0; n < 20; ++n) {
        console->sendText(signal(id, "offer", n));
    }
    for (int n = 0; n < 20; ++n) {
        EXPECT_EQ(device->nextText(), signal(id, "offer", n));
    }
    device->sendText(signal(id, "answer"));
    EXPECT_EQ(console->nextText(), signal(id, "answer"));

    // The end reaches the console; its rating is stored once, whichever node it reaches.
    device->send(protocol::SessionEnd(id, std::nullopt));
    EXPECT_EQ(console->expect("session.ended").value("by", ""), "device");
    // The code that started the session is used up: the device has a fresh one.
    const std::string fresh = device->expect("device.code").value("code", "");
    EXPECT_NE(fresh, code);
    console->send(protocol::SessionRating(id, 5));
    console->expect("session.rating_saved");
    device->send(protocol::SessionRating(id, 4));
    device->expect("session.rating_saved");
    auto again = b.console("sup-x");
    again->send(protocol::SessionRating(id, 3));
    EXPECT_EQ(again->expect("error").value("code", ""), "already_rated");
    EXPECT_EQ(a.broker->ratings(id), (SessionRatings{4, 5}));

    // A console that goes away ends its session at the device's node.
    console->send(protocol::SessionConnect("r2", fresh));
    const std::string second = console->expect("session.started").value("sessionId", "");
    device->expectPastCodes("session.incoming");
    console->abort();
    const Json ended = device->expectPastCodes("session.ended");
    EXPECT_EQ(ended.value("sessionId", ""), second);
    EXPECT_EQ(ended.value("by", ""), "disconnect");
}

TEST(ClusterNode, ALostNodeEndsOnlyItsOwnSessionsAndItsDevicesAreReachedElsewhere) {
    const Nodes node;
    BrokerHarness a(104, node("n104"));
    BrokerHarness b(105, node("n105"));
    BrokerHarness c(106, node("n106"));
    QTest::qWait(100);
    std::string lostCode;
    std::string keptCode;
    auto lostDevice = b.device("dev-lost", "s", &lostCode);
    auto keptDevice = c.device("dev-kept", "s", &keptCode);
    b.clock.advance(5s);  // both nodes renew their own leases
    c.clock.advance(5s);
    auto console = a.console("sup-l");
    const std::string lost = b.open(*console, *lostDevice, lostCode, "r1").id();
    const std::string kept = c.open(*console, *keptDevice, keptCode, "r2").id();

    // Node b stops dead: no word from it, only its lease runs out.
    ClusterServers::shared().redis({"DEL", "lumora:up:n105"});
    a.clock.advance(5s);
    const Json ended = console->expect("session.ended");
    EXPECT_EQ(ended.value("sessionId", ""), lost);
    EXPECT_EQ(ended.value("by", ""), "disconnect");
    console->sendText(signal(kept, "offer"));
    EXPECT_EQ(keptDevice->expectPastCodes("signal").value("sessionId", ""), kept);

    // Its device, back through another node, is reached there.
    std::string code;
    auto back = c.device("dev-lost", "s", &code);
    console->send(protocol::SessionConnect("r3", code));
    EXPECT_FALSE(console->expect("session.started").value("sessionId", "").empty());
    back->expectPastCodes("session.incoming");
}

TEST(ClusterNode, WrongCodesCountAcrossNodes) {
    ClusterServers servers;  // its own Redis: the counts of this address start at nothing
    BrokerHarness a(107, inCluster(servers.redisUrl(), "n107"));
    BrokerHarness b(108, inCluster(servers.redisUrl(), "n108"));
    QTest::qWait(100);
    auto here = a.console("sup-w");
    auto there = b.console("sup-w");  // the same console at another node
    auto guess = [](TestClient& console, const std::string& requestId) {
        console.send(protocol::SessionConnect(requestId, "000000"));
        return console.expect("session.rejected");
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(guess(i % 2 ? *there : *here, "r" + std::to_string(i)).value("reason", ""),
                  "invalid_code");
    }
    for (TestClient* console : {here.get(), there.get()}) {
        const Json limited = guess(*console, "r-late");
        EXPECT_EQ(limited.value("reason", ""), "rate_limited");
        EXPECT_GE(limited.value("retryAfterSeconds", 0), 50) << limited.dump();
    }
}

TEST(ClusterNode, WhilePostgresIsStoppedNothingIsConfirmedAndAfterwardsNothingConfirmedIsLost) {
    ClusterServers servers;  // its own PostgreSQL, to stop
    BrokerHarness h(99, [&](BrokerConfig& c) {
        inCluster(servers.redisUrl(), "n99")(c);
        c.database = servers.newDatabase();
    });
    QTest::qWait(100);
    auto p = h.pair("dev-p", "sup-p");
    p.console->send(protocol::SessionEnd(p.id, std::nullopt));
    p.device->expect("session.ended");
    p.device->send(protocol::SessionRating(p.id, 4));
    p.device->expectPastCodes("session.rating_saved");  // a fresh code may come first

    servers.stopPostgres();
    p.console->send(protocol::SessionRating(p.id, 5));
    EXPECT_EQ(p.console->expect("error").value("code", ""), "unavailable");
    auto newcomer = h.client();
    newcomer->send(BrokerHarness::registration("dev-new", "s"));
    EXPECT_EQ(newcomer->expect("error").value("code", ""), "unavailable");
    EXPECT_TRUE(newcomer->waitClosed());

    servers.startPostgres();
    p.console->send(protocol::SessionRating(p.id, 5));
    p.console->expect("session.rating_saved");
    EXPECT_EQ(h.broker->ratings(p.id), (SessionRatings{4, 5}));
    h.device("dev-new", "s");
}

// What GET /health answers, status line and body.
std::string health(BrokerHarness& h) {
    auto socket = h.tlsSocket();
    socket->write("GET /health HTTP/1.1\r\nHost: " + h.host.toUtf8() + "\r\n\r\n");
    QByteArray reply;
    EXPECT_TRUE(QTest::qWaitFor([&] {  // the broker closes once it has answered
        reply += socket->readAll();
        return socket->state() != QAbstractSocket::ConnectedState;
    }));
    reply += socket->readAll();
    return reply.left(reply.indexOf("\r\n")).toStdString() + " " +
           reply.mid(reply.indexOf("\r\n\r\n") + 4).trimmed().toStdString();
}

TEST(ClusterNode, ADrainingNodeSendsIdleLinksElsewhereAndLetsSessionsRunTheirTime) {
    BrokerHarness h(109, [](BrokerConfig& c) {
        inCluster(ClusterServers::shared().redisUrl(), "n109")(c);
        c.drainSeconds = 30;
    });
    QTest::qWait(100);
    EXPECT_EQ(health(h), "HTTP/1.1 200 OK ok");
    auto idle = h.device("dev-idle", "s");
    auto busy = h.pair("dev-busy", "sup-busy");
    bool stopped = false;
    QObject::connect(h.broker.get(), &Broker::stopped, [&] { stopped = true; });

    h.broker->drain();
    EXPECT_EQ(health(h), "HTTP/1.1 503 Service Unavailable draining");
    EXPECT_TRUE(idle->waitClosed());
    auto late = std::make_unique<TestClient>(h.pki.caPem());
    EXPECT_FALSE(late->open(h.host) && late->next(1000));
    busy.console->sendText(signal(busy.id, "offer"));
    EXPECT_EQ(busy.device->expectPastCodes("signal").value("sessionId", ""), busy.id);

    h.clock.advance(30s);
    EXPECT_EQ(busy.console->expectPastCodes("session.ended").value("by", ""), "shutdown");
    EXPECT_TRUE(QTest::qWaitFor([&] { return stopped; }));
}

}  // namespace
}  // namespace lumora::broker::test
