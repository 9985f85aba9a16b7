// HTTPS downloads on the broker's own port: files of the download folder and nothing else.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSslSocket>
#include <QTest>

#include "tests/broker/broker_harness.h"

namespace lumora::broker::test {
namespace {

// Sends hand-written HTTP requests over TLS to a live broker and checks what it serves, refuses
// and gives up on. fetch writes one request, gathers bytes until the broker closes the link and
// splits them into a Reply, whose status stays 0 when no readable answer came. The time-out tests
// drive the socket themselves: they advance the harness's fake clock to reach the broker's
// deadlines, and wait in real time so that the event loop can move data.
struct Reply {
    int status = 0;
    QByteArray body;
};

// One raw request, so that paths reach the server exactly as written.
Reply fetch(BrokerHarness& h, const QByteArray& requestLine) {
    const auto tlsSocket = h.tlsSocket();
    QSslSocket& socket = *tlsSocket;
    // tlsSocket has already recorded the failure, and status 0 matches no code the tests expect.
    if (!socket.isEncrypted()) {
        return {};
    }
    socket.write(requestLine + "\r\nHost: " + h.host.toUtf8() + "\r\n\r\n");
    QByteArray all;
    // The broker's close marks the end of the reply, not a length header, so a link left open
    // fails here after five seconds.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            all += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000));
    all += socket.readAll();
    Reply r;
    const auto end = all.indexOf("\r\n\r\n");
    // In "HTTP/1.1 404 Not Found" the code is at index 1. value(1) gives an empty array when there
    // is no such part, which toInt turns into 0.
    const QList<QByteArray> status = all.left(all.indexOf("\r\n")).split(' ');
    r.status = status.value(1).toInt();
    r.body = end < 0 ? QByteArray() : all.mid(end + 4);
    return r;
}

TEST(BrokerDownload, ServesFolderFilesOnlyOnTheWebSocketPort) {
    QTemporaryDir outside;
    // The folder does not exist yet when the broker starts; it is created before the first
    // request. It lies one level below outside, so ../secret.txt names a real file.
    BrokerHarness h(85,
                    [&](BrokerConfig& c) { c.downloadDir = outside.path().toStdString() + "/dl"; });
    const QString dl = outside.path() + "/dl";
    QDir().mkpath(dl + "/sub");
    QByteArray big(qsizetype{300} * 1024, '\0');
    for (int i = 0; i < big.size(); ++i) {
        // Byte i holds i * 7 modulo 256, so byte 37 holds 259 - 256 = 3. All byte values occur,
        // line ends and zero included, so a body handled as text would differ.
        big[i] = char(i * 7);
    }
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(dl + "/version.json", "{\"v\":1}");
    write(dl + "/Lumora Setup.exe", big);
    write(dl + "/.hidden", "h");
    write(dl + "/sub/inner.txt", "i");
    write(outside.path() + "/secret.txt", "secret");
    // The link has an ordinary name inside the folder; only following it shows that its target
    // lies outside.
    QFile::link(outside.path() + "/secret.txt", dl + "/escape.txt");

    EXPECT_EQ(fetch(h, "GET /download/version.json HTTP/1.1").body, "{\"v\":1}");
    // The server must decode %20 to a space and drop the query before it looks for the file.
    const Reply setup = fetch(h, "GET /download/Lumora%20Setup.exe?x=1 HTTP/1.1");
    EXPECT_EQ(setup.status, 200);
    EXPECT_EQ(setup.body, big);
    // The secret, the nested file, the hidden file and the link all exist, so their 404 shows a
    // refusal rather than absence. Dots and slashes come both plain and percent-coded.
    const QByteArray refused[] = {
        "GET /download/ HTTP/1.1",
        "GET /download/missing.bin HTTP/1.1",
        "GET /download/../secret.txt HTTP/1.1",
        "GET /download/%2e%2e/secret.txt HTTP/1.1",
        "GET /download/..%2fsecret.txt HTTP/1.1",
        "GET /download/sub HTTP/1.1",
        "GET /download/sub/inner.txt HTTP/1.1",
        "GET /download/sub%2finner.txt HTTP/1.1",
        "GET /download/.hidden HTTP/1.1",
        "GET /download/escape.txt HTTP/1.1",
        "GET /download/version.json%00 HTTP/1.1",
        "POST /download/version.json HTTP/1.1",
        "GET /ws HTTP/1.1",
        "GET / HTTP/1.1",
    };
    for (const auto& line : refused) {
        const Reply r = fetch(h, line);
        EXPECT_EQ(r.status, 404) << line.toStdString();
        EXPECT_FALSE(r.body.contains("secret")) << line.toStdString();
    }
    // The same port still speaks WebSocket.
    h.device("dev-dl", "s");
}

TEST(BrokerDownload, NoFolderNoDownloadsAndNoHalfRequestsForever) {
    BrokerHarness h(86);
    EXPECT_EQ(fetch(h, "GET /download/version.json HTTP/1.1").status, 404);

    // A request head that never ends is cut off after ten seconds.
    const auto slowSocket = h.tlsSocket();
    QSslSocket& slow = *slowSocket;
    ASSERT_TRUE(slow.isEncrypted());
    // The blank line that would end the head is missing, so the request stays incomplete.
    slow.write("GET /download/version.json HTTP/1.1\r\nHost: x\r\n");
    QTest::qWait(100);
    // Nine seconds must leave the link open and the tenth must end it. The real waits let the head
    // arrive before the clock moves and give an early cut time to show.
    h.clock.advance(std::chrono::seconds(9));
    QTest::qWait(100);
    EXPECT_EQ(slow.state(), QAbstractSocket::ConnectedState);
    h.clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return slow.state() == QAbstractSocket::UnconnectedState; }, 5000));
}

TEST(BrokerDownload, AClientThatStopsReadingIsGivenUp) {
    QTemporaryDir dl;
    BrokerHarness h(96, [&](BrokerConfig& c) { c.downloadDir = dl.path().toStdString(); });
    constexpr qint64 kSize = qint64{64} * 1024 * 1024;  // far more than socket buffers hold
    {
        QFile f(dl.path() + "/big.bin");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(kSize));
    }
    // Once 16 KiB lie unread the socket stops taking data, and TCP flow control then holds the
    // broker back.
    const auto readerSocket = h.tlsSocket(qint64{16} * 1024);
    QSslSocket& reader = *readerSocket;
    ASSERT_TRUE(reader.isEncrypted());
    reader.write("GET /download/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    QTest::qWait(300);  // the broker fills what the sockets take, then waits
    h.clock.advance(std::chrono::seconds(30));
    QTest::qWait(100);
    // Without the limit the client drains what was already on its way and can then see the close.
    reader.setReadBufferSize(0);
    qint64 received = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            received += reader.readAll().size();
            return reader.state() == QAbstractSocket::UnconnectedState;
        },
        10000));
    EXPECT_LT(received, kSize);
}

}  // namespace
}  // namespace lumora::broker::test
