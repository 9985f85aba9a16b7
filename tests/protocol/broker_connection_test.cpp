/*
 * Drives a broker connection through connecting, hello, messages, loss, back-off and stopping,
 * with no network and no real time. make() installs a connector that hands out a fake channel for
 * each attempt and keeps it in channels, where the test opens, fails, feeds or ends it by hand.
 * Retries wait on the fake clock, so nothing reconnects until a test advances it. The counters and
 * the handled list record the callbacks, and the log capture shows what was reported.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <coroutine>
#include <stdexcept>

#include "app/protocol/broker_connection.h"
#include "core/fake_clock.h"
#include "core/log.h"

using namespace lumora;
using namespace std::chrono_literals;
using protocol::BrokerChannel;
using protocol::BrokerConnection;
using protocol::Json;
using protocol::ProtocolMessage;

namespace {

// Resumes the coroutine that awaits it once settle() is called; the first outcome stays.
struct Gate {
    bool settled = false;
    std::string failure;
    std::coroutine_handle<> waiter;

    struct Awaiter {
        Gate* gate;
        // A gate that settled before anyone waited does not suspend, so opening or failing a
        // channel early also works.
        bool await_ready() const noexcept { return gate->settled; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiter = h; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }
    void settle(std::string error) {
        if (settled) {
            return;
        }
        settled = true;
        failure = std::move(error);
        // The handle is taken out before resuming, so it is resumed once. The resumed code may
        // call settle() again, for example through close(), and then finds the gate already
        // settled.
        if (auto h = std::exchange(waiter, {})) {
            h.resume();
        }
    }
};

// A link the test drives by hand; it records what the connection writes.
class FakeChannel final : public BrokerChannel {
public:
    QCoro::Task<void> ready() override {
        co_await gate_.wait();
        // An empty failure text stands for success, so a channel can only be failed with a
        // non-empty message.
        if (!gate_.failure.empty()) {
            throw std::runtime_error(gate_.failure);
        }
    }
    void listen(Listener listener) override { listener_ = std::move(listener); }
    void sendText(const std::string& text) override { sent.push_back(text); }
    // Like the real link, closing an opening channel fails its ready().
    void close() override {
        closed = true;
        // On a channel that is already open this changes nothing, because the gate keeps its first
        // outcome; only the flag is set.
        gate_.settle("connection closed");
    }

    void open() { gate_.settle({}); }
    void fail(const std::string& error) { gate_.settle(error); }
    void text(const std::string& s) { frame({true, QByteArray::fromStdString(s)}); }
    void frame(const Frame& f) {
        if (listener_.onFrame) {
            listener_.onFrame(f);
        }
    }
    void end() {
        // The listener is moved to a local first, so the callback stays alive while it runs even
        // if the connection drops the channel meanwhile.
        if (auto l = std::move(listener_); l.onDone) {
            l.onDone();
        }
    }
    void error(const std::string& e) {
        if (auto l = std::move(listener_); l.onError) {
            l.onError(e);
        }
    }

    std::vector<std::string> sent;
    bool closed = false;

private:
    Gate gate_;
    Listener listener_;
};

const std::string kRegistered = R"({"type":"device.registered","deviceId":"d1"})";

class BrokerConnectionTest : public testing::Test {
protected:
    core::FakeClock clock;
    core::LogCapture log;
    std::vector<std::shared_ptr<FakeChannel>> channels;
    std::vector<std::string> handled;
    int hellos = 0, changes = 0, losses = 0;
    std::function<QCoro::Task<void>(BrokerConnection::Message)> handler =
        [this](BrokerConnection::Message m) -> QCoro::Task<void> {
        handled.push_back(m->toJson().dump());
        co_return;
    };

    // A valid request by default; tests replace it to throw or to return no message.
    std::function<BrokerConnection::Message()> hello = [] {
        return ProtocolMessage::fromJson(Json{{"type", "devices.list"}});
    };

    std::unique_ptr<BrokerConnection> make() {
        BrokerConnection::Options o;
        o.endpoint = QUrl("wss://broker.test:8443/ws");
        o.label = "device";
        // hello and handler are looked up at each call, not copied here, so a test may replace
        // them before or after make().
        o.hello = [this] {
            ++hellos;
            return hello();
        };
        o.onMessage = [this](BrokerConnection::Message m) { return handler(std::move(m)); };
        o.onChange = [this] { ++changes; };
        o.onLoss = [this] { ++losses; };
        o.connector = [this](const QUrl& endpoint) {
            EXPECT_EQ(endpoint, QUrl("wss://broker.test:8443/ws"));
            // The fixture keeps its own reference, so a channel can still be inspected after the
            // connection has let go of it.
            channels.push_back(std::make_shared<FakeChannel>());
            return channels.back();
        };
        return std::make_unique<BrokerConnection>(clock, std::move(o));
    }

    // Advances until the next channel is opened; returns the delay it took.
    core::Duration timeToNextConnect() {
        const std::size_t before = channels.size();
        core::Duration waited{0};
        // Steps of 100 ms round the result up: a delay of 1234 ms is returned as 1300. With no new
        // channel the loop gives up and returns 60 s.
        while (channels.size() == before && waited < 60s) {
            clock.advance(100ms);
            waited += 100ms;
        }
        return waited;
    }
};

}  // namespace

TEST(BrokerBackoff, DelaysStayInTheirRangeAndVary) {
    struct Range {
        int attempt;
        int lowMs, highMs;
    };
    // The upper bound is exclusive. Both bounds double per attempt until they hit their caps:
    // attempt 3 ends at 24000, attempt 4 would end at 48000 but stops at 30000, and from attempt 5
    // the lower bound stays at 20000. Attempt 1000 checks that a huge count does not overflow.
    const Range table[] = {{0, 1000, 3000},   {1, 2000, 6000},     {2, 4000, 12000},
                           {3, 8000, 24000},  {4, 16000, 30000},   {5, 20000, 30000},
                           {9, 20000, 30000}, {1000, 20000, 30000}};
    for (const auto& r : table) {
        std::set<long> seen;
        for (int i = 0; i < 200; ++i) {
            const long ms = BrokerConnection::backoffDelay(r.attempt).count();
            ASSERT_GE(ms, r.lowMs) << r.attempt;
            ASSERT_LT(ms, r.highMs) << r.attempt;
            seen.insert(ms);
        }
        // The narrowest range is 2000 ms wide, so 200 random draws give far more than 20 different
        // values.
        EXPECT_GT(seen.size(), 20u) << "not randomised for attempt " << r.attempt;
    }
}

TEST_F(BrokerConnectionTest, HelloFirstOnEveryConnectThenSendWorksUntilTheLinkGoes) {
    auto link = make();
    link->start();
    ASSERT_EQ(channels.size(), 1u);
    // Before the handshake is done, send() refuses the message and writes nothing.
    EXPECT_FALSE(link->send(*ProtocolMessage::fromJson(Json::parse(kRegistered))));
    EXPECT_TRUE(channels[0]->sent.empty());

    channels[0]->open();
    EXPECT_TRUE(link->connected());
    // The hello goes out as part of connecting, before the test has sent anything.
    EXPECT_EQ(channels[0]->sent, std::vector<std::string>{R"({"type":"devices.list"})"});
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(link->send(*ProtocolMessage::fromJson(Json::parse(kRegistered))));
    EXPECT_EQ(channels[0]->sent.back(), kRegistered);
    // The byte 0xFF cannot occur in UTF-8. It is written as U+FFFD, the bytes EF BF BD, so a bad
    // string neither throws nor stops the message.
    const auto broken = ProtocolMessage::fromJson(
        Json{{"type", "device.registered"}, {"deviceId", std::string("pc\xff")}});
    ASSERT_TRUE(broken);
    EXPECT_TRUE(link->send(*broken));
    EXPECT_EQ(channels[0]->sent.back(),
              "{\"type\":\"device.registered\",\"deviceId\":\"pc\xEF\xBF\xBD\"}");

    channels[0]->end();
    EXPECT_FALSE(link->connected());
    EXPECT_TRUE(channels[0]->closed);
    EXPECT_EQ(losses, 1);
    EXPECT_FALSE(link->send(*ProtocolMessage::fromJson(Json::parse(kRegistered))));

    timeToNextConnect();
    ASSERT_EQ(channels.size(), 2u);
    channels[1]->open();
    EXPECT_EQ(hellos, 2);
    // Only the hello is there: the message refused while the link was down was not kept for later.
    EXPECT_EQ(channels[1]->sent.size(), 1u);
    // Two connects and one loss give two changes, so a loss is reported through onLoss alone.
    EXPECT_EQ(changes, 2);
    link->stop();
    // Stopping a live link counts as a loss; stopping it again does not. No retry timer may remain
    // afterwards.
    EXPECT_EQ(losses, 2);
    link->stop();
    EXPECT_EQ(losses, 2);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(BrokerConnectionTest, FailedConnectsBackOffFurtherUntilAReadableMessage) {
    auto link = make();
    link->start();
    channels.back()->fail("boom");
    EXPECT_TRUE(log.contains("[device] connect failed: boom"));
    EXPECT_EQ(losses, 0);  // never was up

    // These are the ranges of attempts 0, 1 and 2. The upper bound is inclusive here because
    // waiting in 100 ms steps can round 2950 up to 3000.
    const std::pair<int, int> expected[] = {{1000, 3000}, {2000, 6000}, {4000, 12000}};
    for (const auto& [low, high] : expected) {
        const auto waited = timeToNextConnect().count();
        EXPECT_GE(waited, low);
        EXPECT_LE(waited, high);
        channels.back()->fail("boom");
    }

    // Up, but only unreadable frames: the count keeps growing (next wait 16–30 s after
    // 8–24 s was skipped over by this connect).
    const auto up = timeToNextConnect().count();
    EXPECT_GE(up, 8000);
    channels.back()->open();
    channels.back()->text("[1,2]");
    channels.back()->end();
    EXPECT_GE(timeToNextConnect().count(), 16000);

    channels.back()->open();
    // A readable message resets the count, so the next wait is back in the first range, at most
    // 3000 ms.
    channels.back()->text(kRegistered);
    channels.back()->end();
    EXPECT_LE(timeToNextConnect().count(), 3000);
    // Only the two links that had opened count as losses; the four failed connects do not.
    EXPECT_EQ(losses, 2);
}

TEST_F(BrokerConnectionTest, StartTwiceOpensOneChannel) {
    auto link = make();
    link->start();
    // Starting is ignored while the handshake is still running, and again below once the link is
    // up.
    link->start();
    channels[0]->open();
    link->start();
    EXPECT_EQ(channels.size(), 1u);
    EXPECT_EQ(hellos, 1);
}

TEST_F(BrokerConnectionTest, StopDuringTheHandshakeClosesItWithoutHelloRetryOrLoss) {
    auto link = make();
    link->start();
    // Closing the channel makes its ready() fail, which must not be taken for a failed connect
    // that deserves a retry.
    link->stop();
    channels[0]->open();  // too late: closing failed the handshake
    EXPECT_TRUE(channels[0]->closed);
    EXPECT_TRUE(channels[0]->sent.empty());
    EXPECT_FALSE(link->connected());
    EXPECT_EQ(losses, 0);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // A minute is longer than the longest back-off of 30 s, so a forgotten retry would show up as
    // a second channel.
    clock.advance(60s);
    EXPECT_EQ(channels.size(), 1u);
}

TEST_F(BrokerConnectionTest, OnlyTextFramesHoldingAReadableObjectReachTheHandler) {
    auto link = make();
    link->start();
    channels[0]->open();
    // The content is valid, but the frame is marked as binary.
    channels[0]->frame({false, QByteArray::fromStdString(kRegistered)});
    // Covers text that is not JSON, JSON that is not an object, an unknown type, and a known type
    // without its deviceId.
    for (const char* junk : {"", "{not json", "[1,2]", "\"text\"", "42", R"({"type":"nope"})",
                             R"({"type":"device.registered"})"}) {
        channels[0]->text(junk);
    }
    EXPECT_TRUE(handled.empty());
    channels[0]->text(kRegistered);
    EXPECT_EQ(handled, std::vector<std::string>{kRegistered});
    EXPECT_TRUE(link->connected());
    // Unreadable frames are dropped without a log line and without closing the link.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(BrokerConnectionTest, MessagesAreHandledInOrderAcrossAwaitsAndReconnects) {
    std::vector<std::string> trace;
    // The coroutine reaches its captures through the closure, which the fixture's handler member
    // keeps alive across the sleep.
    handler = [&](BrokerConnection::Message m) -> QCoro::Task<void> {
        const std::string id = m->toJson().value("deviceId", "");
        trace.push_back("start " + id);
        if (id == "slow") {
            co_await clock.sleep(5s);
        }
        if (id == "bad") {
            throw std::runtime_error("no such thing");
        }
        trace.push_back("end " + id);
    };
    auto link = make();
    link->start();
    channels[0]->open();
    channels[0]->text(R"({"type":"device.registered","deviceId":"slow"})");
    channels[0]->text(R"({"type":"device.registered","deviceId":"bad"})");
    channels[0]->text(R"({"type":"device.registered","deviceId":"two"})");
    // The first handler is suspended in its sleep, so the two later messages must wait although
    // they have arrived.
    EXPECT_EQ(trace, std::vector<std::string>{"start slow"});

    // The link drops and comes back while the first handler still waits.
    channels[0]->end();
    timeToNextConnect();
    channels[1]->open();
    channels[1]->text(R"({"type":"device.registered","deviceId":"three"})");
    // A message from the new channel queues behind those of the old one; the queue belongs to the
    // connection, not to the channel.
    EXPECT_EQ(trace.size(), 1u);

    // Ending the sleep lets the whole queue run within this one advance. "bad" has no end entry
    // because it throws, and the messages after it are still handled.
    clock.advance(5s);
    EXPECT_EQ(trace, (std::vector<std::string>{"start slow", "end slow", "start bad", "start two",
                                               "end two", "start three", "end three"}));
    EXPECT_TRUE(
        log.contains("[device] handler error no such thing\n"
                     "  std::runtime_error from the handler of \"device.registered\""))
        << testing::PrintToString(log.lines());
    EXPECT_TRUE(link->connected());
}

TEST_F(BrokerConnectionTest, SocketErrorIsLoggedAndCountsAsLoss) {
    auto link = make();
    link->start();
    channels[0]->open();
    channels[0]->error("reset by peer");
    EXPECT_TRUE(log.contains("[device] socket error reset by peer"));
    EXPECT_FALSE(link->connected());
    EXPECT_EQ(losses, 1);
    EXPECT_TRUE(channels[0]->closed);
    // This was the first failure, so the delay comes from the first range.
    EXPECT_LE(timeToNextConnect().count(), 3000);
}

TEST_F(BrokerConnectionTest, DestroyedWhileConnectingOrHandlingStaysQuiet) {
    handler = [&](BrokerConnection::Message) -> QCoro::Task<void> {
        co_await clock.sleep(5s);
        handled.push_back("done");
    };
    {
        auto link = make();
        link->start();
        channels[0]->open();
        channels[0]->text(kRegistered);
        channels[0]->text(kRegistered);  // queued behind the first: dropped with the link
        link->start();
        // The first handler is suspended at this point. It still finishes when the clock moves on,
        // while the queued second message never starts.
        link.reset();
        channels[0]->text(kRegistered);  // nobody listens any more
    }
    clock.advance(10s);
    EXPECT_EQ(handled, std::vector<std::string>{"done"});
    EXPECT_EQ(losses, 0);
    {
        auto link = make();
        link->start();
    }
    // The handshake completes after its connection is gone: no hello may be sent, and the channel
    // must end up closed.
    channels.back()->open();
    EXPECT_TRUE(channels.back()->sent.empty());
    EXPECT_TRUE(channels.back()->closed);
}

TEST_F(BrokerConnectionTest, OwnerWithoutAHelloCostsARetryNotASilentLink) {
    // A hello that throws is treated as a failed connect: logged, channel closed, and neither a
    // change nor a loss reported.
    hello = []() -> BrokerConnection::Message { throw std::runtime_error("no identity yet"); };
    auto link = make();
    link->start();
    channels[0]->open();
    EXPECT_TRUE(log.contains("[device] connect failed: no identity yet"));
    EXPECT_TRUE(channels[0]->closed);
    EXPECT_TRUE(channels[0]->sent.empty());
    EXPECT_FALSE(link->connected());
    EXPECT_EQ(losses + changes, 0);

    // An empty message has the same effect as throwing.
    hello = [] { return BrokerConnection::Message(); };
    timeToNextConnect();
    ASSERT_EQ(channels.size(), 2u);
    channels[1]->open();
    EXPECT_TRUE(channels[1]->closed);
    EXPECT_FALSE(link->connected());
    // The one pending timer is the next retry.
    EXPECT_EQ(clock.pendingTimers(), 1u);
}
