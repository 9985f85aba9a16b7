// The broker's port under hostile peers: handshakes that stall or vanish, floods from one
// address, uploads nobody asked for, and links that go silent.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTcpSocket>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>

#include "tests/broker/broker_harness.h"
#include "tests/testkit/process_memory.h"

namespace lumora::broker::test {
namespace {

using namespace std::chrono_literals;

// The first five bytes of a TLS record that promises a ClientHello and never delivers it.
const QByteArray kHalfHello("\x16\x03\x01\x02\x00", 5);

// count TCP connections to the broker from the loopback address from, each having sent
// first (possibly nothing); waits until all are connected.
std::vector<std::unique_ptr<QTcpSocket>> halfOpen(BrokerHarness& h, int count, const QString& from,
                                                  const QByteArray& first = kHalfHello) {
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        // Binding before connecting fixes the source address the broker sees. The flood is
        // therefore counted under an address of its own, apart from the clients made through the
        // harness.
        s->bind(QHostAddress(from));
        s->connectToHost(h.host, 8443);
        sockets.push_back(std::move(s));
    }
    // connectToHost returns at once, so the connections complete while this wait runs the event
    // loop. One socket that never connects uses up the whole 20 seconds and fails the check.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(sockets.begin(), sockets.end(), [](const auto& s) {
                return s->state() == QAbstractSocket::ConnectedState;
            });
        },
        20000));
    for (auto& s : sockets) {
        s->write(first);
    }
    // The writes above are merely queued. This wait lets the event loop send them and gives the
    // broker time to react before the caller looks at the sockets.
    QTest::qWait(200);
    return sockets;
}

// The limit is real time, not the harness clock, so a test first advances that clock and then
// waits here for the effect to reach the socket.
bool closedSoon(QTcpSocket& s, int ms = 2000) {
    return QTest::qWaitFor([&] { return s.state() == QAbstractSocket::UnconnectedState; }, ms);
}

// For tests that stall many handshakes from one address: with low caps the broker would refuse the
// flood before the behaviour under test is reached.
void liftCaps(BrokerConfig& c) {
    c.maxHandshakesPerAddress = 100000;
    c.maxLinksPerAddress = 100000;
}

// The harness runs the broker inside the test process, so this figure covers the broker and the
// test's own sockets together.
long rssKiB() {
    return testkit::residentKiB(QCoreApplication::applicationPid());
}

TEST(BrokerNetwork, AcceptingGoesOnPastStalledAndAbandonedHandshakes) {
    BrokerHarness h(50, liftCaps);
    auto stalled = halfOpen(h, 40, "127.0.0.201");
    // Registering needs a complete handshake, so this succeeds only if the 40 stalled ones do not
    // block the accepting of new links.
    h.device("dev-while-stalled", "s");
    for (auto& s : stalled) {
        // abort() drops the connection at once, so the broker sees its peers vanish in the middle
        // of a handshake.
        s->abort();
    }
    QTest::qWait(300);
    h.device("dev-after-aborts", "s");
}

TEST(BrokerNetwork, TwoThousandHalfOpenHandshakesLeaveRoomForARealClient) {
    BrokerHarness h(51, liftCaps);
    rlimit lim{};
    // The harness is built before this reading because starting the broker raises the soft limit.
    // Both ends live in this process: 2,000 connections take 4,000 descriptors, and the other 500
    // are room for everything else.
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur < 4500) {
        GTEST_SKIP() << "both ends of 2,000 connections need 4,500 descriptors";
    }
    auto flood = halfOpen(h, 2000, "127.0.0.202");
    h.device("dev-in-flood", "s");
    // The real client must not get its place at the cost of the others: all 2,000 stalled
    // connections are still open.
    EXPECT_EQ(
        std::count_if(flood.begin(), flood.end(),
                      [](const auto& s) { return s->state() != QAbstractSocket::ConnectedState; }),
        0);
}

TEST(BrokerNetwork, EveryHandshakeAndRequestHeadHasItsOwnTimeLimit) {
    BrokerHarness h(52);
    // One peer sends nothing at all and the other sends five bytes, so the limit is checked both
    // with and without a started record.
    auto silent = halfOpen(h, 1, "127.0.0.203", QByteArray());
    auto partial = halfOpen(h, 1, "127.0.0.204");
    // The limit is 10 seconds on the harness clock. At 9 both peers are still connected, and the
    // further second below closes both. The short real wait gives the broker a chance to act too
    // early.
    h.clock.advance(9s);
    QTest::qWait(200);
    EXPECT_EQ(silent[0]->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(partial[0]->state(), QAbstractSocket::ConnectedState);
    h.clock.advance(1s);
    EXPECT_TRUE(closedSoon(*silent[0]));
    EXPECT_TRUE(closedSoon(*partial[0]));
    h.device("dev-after-limit", "s");
}

TEST(BrokerNetwork, HandshakesAndLinksAreCappedPerAddress) {
    BrokerHarness h(53, [](BrokerConfig& c) {
        c.maxHandshakesPerAddress = 3;
        c.maxLinksPerAddress = 4;
    });
    auto pending = halfOpen(h, 3, "127.0.0.205");
    // The fourth pending handshake from this address goes over the cap of 3. It still connects at
    // the TCP level, which halfOpen checks, and is closed afterwards; the three earlier ones are
    // untouched.
    auto over = halfOpen(h, 1, "127.0.0.205");
    EXPECT_TRUE(closedSoon(*over[0]));
    for (auto& s : pending) {
        EXPECT_EQ(s->state(), QAbstractSocket::ConnectedState);
    }
    // Others are not held back by that address; their own links count on their own.
    std::vector<std::unique_ptr<TestClient>> links;
    links.reserve(4);
    for (int i = 0; i < 4; ++i) {
        links.push_back(h.device("dev-cap-" + std::to_string(i), "s"));
    }
    // Four links from the clients' shared address fill the cap of 4, so this open must fail. A
    // bare client is used because the refusal is the expected result.
    TestClient fifth(h.pki.caPem());
    EXPECT_FALSE(fifth.open(h.host));
    links.front()->close();
    ASSERT_TRUE(links.front()->waitClosed());
    // waitClosed tells of the client's end alone. The broker needs a moment to take the link off
    // its count, from 4 to 3, before another device fits.
    QTest::qWait(200);
    h.device("dev-cap-again", "s");
    // A finished handshake leaves the pending count.
    pending.clear();
    QTest::qWait(200);
    // Three new handshakes fit under the cap of 3 only if all three dropped ones were taken off
    // the count.
    auto again = halfOpen(h, 3, "127.0.0.205");
    for (auto& s : again) {
        EXPECT_EQ(s->state(), QAbstractSocket::ConnectedState);
    }
}

TEST(BrokerNetwork, OpenFileLimitRaisedToTheHardLimitAtStart) {
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // The soft limit is lowered first so that a raise can be seen. It may not exceed the hard
    // limit, hence the min: with a hard limit of 4096 the broker starts at 256 and must end at
    // 4096.
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    BrokerHarness h(54);
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    EXPECT_EQ(lim.rlim_cur, lim.rlim_max);
}

TEST(BrokerNetwork, AnUploadDuringADownloadIsNeverHeldInMemory) {
    QTemporaryDir dl;
    BrokerHarness h(55, [&](BrokerConfig& c) { c.downloadDir = dl.path().toStdString(); });
    {
        QFile f(dl.path() + "/big.bin");
        // resize gives the file its 64 MiB without writing the contents. The enclosing block
        // closes it before the broker is asked to serve it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(qint64{64} * 1024 * 1024));
    }
    const auto socket = h.tlsSocket(qint64{16} * 1024);  // a slow reader
    ASSERT_TRUE(socket->isEncrypted());
    socket->write("GET /download/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    QTest::qWait(300);
    // Measured once the download is under way, so that memory taken to start it is not counted as
    // kept upload.
    const long before = rssKiB();
    const QByteArray garbage(qsizetype{1024} * 1024, 'g');
    qint64 pushed = 0;
    // Only a little is ever queued here, so what grows is what the broker keeps.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            // Unencrypted and encrypted bytes still waiting are added up, and another MiB is
            // queued only while they stay below one MiB. If the broker stops reading, the queue
            // stays full and pushing stops, which is why running into the 3 second limit is no
            // failure.
            if (socket->bytesToWrite() + socket->encryptedBytesToWrite() < qint64{1024} * 1024) {
                socket->write(garbage);
                pushed += garbage.size();
            }
            return pushed >= qint64{256} * 1024 * 1024;
        },
        3000));
    QTest::qWait(300);
    // KiB become MiB here. A broker that kept an upload of 256 MiB would grow by about that much,
    // far above the bound of 48.
    const long grown = (rssKiB() - before) / 1024;
    EXPECT_LT(grown, 48) << "MiB kept after " << pushed / (qint64{1024} * 1024) << " MiB pushed";
    socket->abort();
    h.device("dev-after-upload", "s");
}

TEST(BrokerNetwork, IdleLinksArePingedAndDroppedWhenTheyStopAnswering) {
    BrokerHarness h(56);
    auto device = h.device("dev-answers", "s");
    RawWebSocket deaf(h);
    deaf.send(protocol::SupportHello(protocol::kProtocolVersion, "windows", std::nullopt,
                                     "sup-silent", "secret", {}));
    // The first frame is the answer to the hello. Waiting for it sets a known count of one, so a
    // later frame can be told apart as the ping.
    ASSERT_TRUE(QTest::qWaitFor([&] { return deaf.opcodes().size() == 1; }, 5000));
    constexpr int kPing = 9;
    // Pings are due after 30 idle seconds: nothing new at 29, a ping at 30. Another 30 seconds
    // without an answer then close the link.
    h.clock.advance(29s);
    QTest::qWait(300);
    EXPECT_EQ(deaf.opcodes().size(), 1u);
    h.clock.advance(1s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return deaf.opcodes().back() == kPing; }, 3000));
    QTest::qWait(1100);  // a real second to answer, which it lets pass
    h.clock.advance(30s);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return deaf.socket().state() == QAbstractSocket::UnconnectedState; }, 3000));
    EXPECT_TRUE(device->connected());
    // Two links were open, and the silent one must also leave the broker's own count, not just
    // lose its socket.
    EXPECT_TRUE(QTest::qWaitFor([&] { return h.broker->linkCount() == 1; }, 3000));
    // The device's own client answered every ping and is served as before.
    device->send(protocol::SessionStats({.sessionId = "none"}));
    auto console = h.console("sup-after-pings");
    EXPECT_TRUE(console->connected());
}

}  // namespace
}  // namespace lumora::broker::test
