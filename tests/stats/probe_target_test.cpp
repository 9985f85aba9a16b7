/*
 * Runs probeTarget against a small HTTP server on the loopback address, in the same thread and
 * event loop. The server sends a scripted head after a delay, then body chunks at a set pace, and
 * may hang up at the end. Any complete answer within the limits gives an elapsed time, whatever
 * its status code; a timeout, a broken body or a refused connection gives none. Real time passes
 * here, so the limits are kept short.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "app/stats/probe_target.h"
#include "core/system_clock.h"
#include "tests/testkit/task_wait.h"

using namespace std::chrono_literals;
using namespace lumora;
using stats::ProbeLimits;
using stats::probeTarget;

namespace {

// Short limits so a case that must time out does so in a second.
const ProbeLimits kLimits{.response = 1000ms, .body = 1000ms, .bodyCap = qint64{64} * 1024};

// How the loopback server answers every request.
struct Answer {
    int headDelayMs = 0;  // before the status line; negative: never answers
    QByteArray head = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
    QByteArray chunk = {};  // then this, chunks times, one every chunkEveryMs
    int chunks = 0;
    int chunkEveryMs = 0;
    bool closeAfter = false;  // hang up once everything is sent
};

// Gives each request the same scripted answer and counts the requests. Its slots run only while
// the test's event loop does, which is during the wait for the probe.
class LoopbackServer {
public:
    explicit LoopbackServer(Answer answer) : answer_(std::move(answer)) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is drained.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    received_ += socket->readAll();
                    // A request head may arrive in pieces, so the bytes are collected and the
                    // blank lines that end a head are counted. An answer starts only when that
                    // count goes past the requests already seen. Both belong to the server as a
                    // whole, not to one socket.
                    if (received_.count("\r\n\r\n") > requests) {
                        ++requests;
                        respond(socket);
                    }
                });
            }
        });
    }
    QUrl url(const char* path = "/probe") const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    int requests = 0;

private:
    void respond(QTcpSocket* socket) {
        if (answer_.headDelayMs < 0) {
            return;
        }
        QPointer<QTcpSocket> guard(socket);
        // The socket is the timer's context object, so the timer dies with it. The server owns its
        // sockets, so an answer due after 3000 ms is dropped when the case ends sooner.
        QTimer::singleShot(answer_.headDelayMs, socket, [this, guard] {
            guard->write(answer_.head);
            sendChunks(guard, answer_.chunks);
        });
    }
    // Sends one chunk and schedules itself with one fewer until left is 0. The peer may go away
    // between two chunks, hence the null check.
    void sendChunks(const QPointer<QTcpSocket>& socket, int left) {
        if (!socket) {
            return;
        }
        if (left == 0) {
            if (answer_.closeAfter) {
                // Bytes still waiting are written out before the connection closes, so the client
                // gets the partial body first.
                socket->disconnectFromHost();
            }
            return;
        }
        socket->write(answer_.chunk);
        QTimer::singleShot(answer_.chunkEveryMs, socket,
                           [this, socket, left] { sendChunks(socket, left - 1); });
    }

    Answer answer_;
    QTcpServer server_;
    QByteArray received_;
};

}  // namespace

TEST(ProbeTarget, AnyAnswerInTimeCountsAndNothingElseDoes) {
    // Promises 10,000,000 bytes, far more than are sent. Five chunks of 16 KiB make 80 KiB, which
    // passes the 64 KiB cap, and then the connection stays open and silent.
    const QByteArray bigHead = "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n";
    struct Case {
        const char* what;
        Answer answer;
        bool succeeds;
    } cases[] = {
        {"answers at once", {}, true},
        {"a missing page is an answer too",
         {.head = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope"},
         true},
        {"a server error is an answer too",
         {.head = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"},
         true},
        {"answers slowly, within the first limit", {.headDelayMs = 300}, true},
        {"answers only after the first limit", {.headDelayMs = 3000}, false},
        {"never answers", {.headDelayMs = -1}, false},
        {"drips its body past the second limit",
         {.head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
          .chunk = "x",
          .chunks = 100,
          .chunkEveryMs = 50},
         false},
        // Were the whole body awaited, this would run into the second limit.
        {"sends more than the cap and then stalls",
         {.head = bigHead,
          .chunk = QByteArray(qsizetype{16} * 1024, 'x'),
          .chunks = 5,
          .chunkEveryMs = 10},
         true},
        {"hangs up in the middle of the body",
         {.head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
          .chunk = "only part",
          .chunks = 1,
          .closeAfter = true},
         false},
    };
    core::SystemClock clock;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, so its request count starts at zero.
        LoopbackServer server(c.answer);
        const auto elapsed = testkit::waitOrThrow(probeTarget(server.url(), clock, kLimits));
        EXPECT_EQ(elapsed.has_value(), c.succeeds);
        if (elapsed) {
            // The time measured includes the wait for the head: at least 300 ms for the slow
            // answer. The maximum turns the -1 of "never answers" into 0.
            EXPECT_GE(*elapsed, core::Duration(std::max(c.answer.headDelayMs, 0)));
            EXPECT_LT(*elapsed, kLimits.response + kLimits.body);
        }
        EXPECT_EQ(server.requests, 1);
    }
}

TEST(ProbeTarget, DoesNotFollowARedirect) {
    LoopbackServer server(
        {.head = "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"});
    core::SystemClock clock;
    EXPECT_TRUE(testkit::waitOrThrow(probeTarget(server.url(), clock, kLimits)));
    // Gives a second request, had one been started, a chance to reach the server before the count
    // is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requests, 1) << "the redirect's target is not fetched";
}

TEST(ProbeTarget, ARefusedConnectionFails) {
    quint16 port;
    {
        // Listening lets the system pick a free port; leaving the block closes it again, so the
        // probe meets a port where nobody listens.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
    }
    core::SystemClock clock;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    EXPECT_FALSE(testkit::waitOrThrow(probeTarget(url, clock, kLimits)));
}
