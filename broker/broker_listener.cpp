/*
 * Takes TLS connections and sorts them by their first HTTP request: a WebSocket upgrade on /ws
 * goes to the WebSocket layer, a GET or HEAD under /download/ can get a file, and the rest get a
 * 404 or are aborted. Each accepted socket has a Gate that holds the time limit and the signal
 * hooks while _inspect waits for the whole head. An upgrade drops the Gate and lists the socket in
 * upgrading_, where the newConnection handler later pairs it with its QWebSocket. A download runs
 * on a FileSender, paced by the socket's write progress.
 */
#include "broker/broker_listener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslSocket>
#include <QWebSocket>

#include <memory>

#include "core/log.h"

namespace lumora::broker {
namespace {

// The unit of reading from disk; pump stops refilling once four of these, 256 KiB, are queued.
constexpr qint64 kChunk = 64 * 1024;
constexpr core::Duration kHeadTimeout = std::chrono::seconds(10);
// A download that makes no progress for this long is given up, so a client that stops
// reading cannot hold its socket and file open for good.
constexpr core::Duration kStalledDownload = std::chrono::seconds(30);

// Streams one file out, keeping only a few chunks queued in the TLS socket.
class FileSender : public QObject {
public:
    // The socket is the parent, so the sender, its open file and its timer go when the socket is
    // deleted. encryptedBytesWritten reports data that has left the TLS layer for the network,
    // which makes it the sign of real progress.
    FileSender(core::Clock& clock, QSslSocket* socket, std::unique_ptr<QFile> file)
        : QObject(socket), clock_(clock), socket_(socket), file_(std::move(file)) {
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &FileSender::pump);
    }
    void pump() {
        // Every call sets a new limit, so the 30 seconds run from the last progress and not from
        // the start; a slow but steady download may take as long as it needs.
        stalled_ = clock_.singleShot(kStalledDownload, [socket = socket_] { socket->abort(); });
        // Counts both the encrypted bytes and the plain ones still waiting for encryption, since
        // either alone would understate what is held in memory. A large file thus never sits in
        // memory whole.
        while (socket_->encryptedBytesToWrite() + socket_->bytesToWrite() < 4 * kChunk) {
            const QByteArray chunk = file_->read(kChunk);
            if (chunk.isEmpty()) {
                // Cut the signal first: the queued bytes still go out after this, and their
                // progress must not call pump again on a closed file. disconnectFromHost lets
                // pending writes finish before it closes, where abort would drop them.
                disconnect(socket_, nullptr, this, nullptr);
                stalled_.cancel();
                file_->close();
                socket_->disconnectFromHost();
                return;
            }
            socket_->write(chunk);
        }
    }

private:
    core::Clock& clock_;
    QSslSocket* socket_;
    std::unique_ptr<QFile> file_;
    core::Timer stalled_;
};

// The name must stay inside the folder: no separators, no dot files, no parent steps.
bool plainName(const QString& name) {
    if (name.isEmpty() || name.startsWith('.') || name.contains('/') || name.contains('\\') ||
        name.contains(QChar(0))) {
        return false;
    }
    return true;
}

}  // namespace

// Per-socket state until the request head is read: the head's time limit. Parented to
// the socket; its connections go with it when the socket is handed on.
struct BrokerListener::Gate : QObject {
    explicit Gate(QSslSocket* socket) : QObject(socket) {}
    core::Timer headTimer;
};

// TLS is already done by server_ when a socket arrives here, so the WebSocket server runs in
// NonSecureMode and never listens itself; it is fed through handleConnection.
BrokerListener::BrokerListener(core::Clock& clock, QObject* parent)
    : QObject(parent),
      clock_(clock),
      webSockets_(QStringLiteral("lumora-broker"), QWebSocketServer::NonSecureMode) {
    server_.setListenBacklogSize(1024);
    connect(&server_, &QSslServer::pendingConnectionAvailable, this, &BrokerListener::_accept);
    connect(&webSockets_, &QWebSocketServer::newConnection, this, [this] {
        while (webSockets_.hasPendingConnections()) {
            QWebSocket* socket = webSockets_.nextPendingConnection();
            QSslSocket* transport = nullptr;
            // Finds the TLS socket under the new QWebSocket by peer address and port. The same
            // pass drops entries whose socket has died; after the first match the other live ones
            // stay for their own handshakes. With no match, transport goes out as null, so
            // receivers must allow for that.
            std::erase_if(upgrading_, [&](const QPointer<QSslSocket>& t) {
                if (!t) {
                    return true;
                }
                if (!transport && t->peerPort() == socket->peerPort() &&
                    t->peerAddress() == socket->peerAddress()) {
                    transport = t;
                    return true;
                }
                return false;
            });
            emit webSocketOpened(socket, transport);
        }
    });
}

BrokerListener::~BrokerListener() = default;

// The TLS configuration is set before listening so that the first client already meets it. On
// failure error holds the socket's own text, such as a port in use.
bool BrokerListener::listen(const QHostAddress& address, quint16 port, const QSslConfiguration& tls,
                            std::optional<std::string> downloadDir, std::string& error) {
    downloadDir_ = std::move(downloadDir);
    server_.setSslConfiguration(tls);
    if (!server_.listen(address, port)) {
        error = server_.errorString().toStdString();
        return false;
    }
    return true;
}

// Ends listening only; sockets already taken from the server are not closed here.
void BrokerListener::close() {
    server_.close();
}

void BrokerListener::_accept() {
    while (server_.hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection());
        if (!socket) {
            continue;
        }
        // Signalling is many small frames; Nagle's delay would only hold them back.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto* gate = new Gate(socket);
        // The gate is the context object of both hooks, so disconnecting the gate later removes
        // them together. Until then this one frees the socket after any close, an abort included.
        connect(socket, &QSslSocket::disconnected, gate, [socket] { socket->deleteLater(); });
        connect(socket, &QSslSocket::readyRead, gate,
                [this, socket, gate] { _inspect(socket, gate); });
        gate->headTimer = clock_.singleShot(kHeadTimeout, [socket] { socket->abort(); });
        // Bytes that came in before readyRead was connected raise no signal of their own, so a
        // head that is already complete would otherwise wait until the time limit.
        if (socket->bytesAvailable() > 0) {
            _inspect(socket, gate);
        }
    }
}

// Runs again on each readyRead until the blank line that ends the head has arrived; since nothing
// is consumed, each run sees the head from its start.
void BrokerListener::_inspect(QSslSocket* socket, Gate* gate) {
    // Peek, do not read: a WebSocket upgrade must reach the WebSocket layer untouched.
    const QByteArray head = socket->peek(kMaxRequestHead);
    const auto end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        // The peek is full and still has no end of head, so more data could not help; a shorter
        // head just waits for the next readyRead.
        if (head.size() >= kMaxRequestHead) {
            socket->abort();
        }
        return;
    }
    // Splitting at the line feed leaves a carriage return on each line, which trimmed removes.
    // "GET /ws?x=1 HTTP/1.1" gives three parts, and the path is then cut to "/ws".
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    if (request.size() != 3 || !request[2].startsWith("HTTP/1.")) {
        socket->abort();
        return;
    }
    const QByteArray method = request[0];
    QByteArray path = request[1];
    if (const auto q = path.indexOf('?'); q >= 0) {
        path.truncate(q);
    }
    bool upgrade = false;
    // Starts at 1 to skip the request line. Header name and value are compared in lower case, as
    // HTTP clients differ in how they write them.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const auto colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "upgrade" &&
            line.mid(colon + 1).trimmed().toLower() == "websocket") {
            upgrade = true;
        }
    }
    // A plain GET on /ws without the upgrade header falls through to _respond and gets a 404.
    if (method == "GET" && path == "/ws" && upgrade) {
        // The socket lives on in the WebSocket layer; only our hooks go.
        disconnect(socket, nullptr, gate, nullptr);
        gate->headTimer.cancel();
        // deleteLater, because this code may be running inside a slot connected through the gate.
        gate->deleteLater();
        std::erase_if(upgrading_, [](const QPointer<QSslSocket>& t) { return !t; });
        // Listed before handleConnection, so the newConnection handler can find the transport
        // however soon it fires. From here on the socket is no longer deleted by this class's
        // disconnected hook.
        upgrading_.emplace_back(socket);
        webSockets_.handleConnection(socket);
        return;
    }
    gate->headTimer.cancel();
    socket->read(end + 4);
    // Only the readyRead hook goes, so later bytes do not start a second response; the
    // disconnected hook stays and still frees the socket.
    disconnect(socket, &QSslSocket::readyRead, gate, nullptr);
    _respond(socket, method, path);
}

void BrokerListener::_respond(QSslSocket* socket, const QByteArray& method,
                              const QByteArray& path) {
    static const QByteArray kPrefix = "/download/";
    // Without a download folder every request that gets here is answered with 404.
    if (!downloadDir_ || (method != "GET" && method != "HEAD") || !path.startsWith(kPrefix)) {
        _notFound(socket);
        return;
    }
    // Decoded before plainName looks at it, so an encoded separator such as %2F is seen as "/" and
    // refused. "/download/setup.exe" gives "setup.exe".
    const QString name =
        QString::fromUtf8(QByteArray::fromPercentEncoding(path.mid(kPrefix.size())));
    // Empty when the folder does not exist, which the check below turns into a 404. It is resolved
    // for each request, so a folder created later is found without a restart.
    const QString root = QDir(QString::fromStdString(*downloadDir_)).canonicalPath();
    const QFileInfo info(root + '/' + name);
    // Canonical paths also catch a symbolic link that points out of the folder.
    if (root.isEmpty() || !plainName(name) || !info.isFile() ||
        !info.canonicalFilePath().startsWith(root + '/')) {
        _notFound(socket);
        return;
    }
    auto file = std::make_unique<QFile>(info.canonicalFilePath());
    if (!file->open(QIODevice::ReadOnly)) {
        _notFound(socket);
        return;
    }
    core::logLine("[broker] download " + name.toStdString() + " to " +
                  socket->peerAddress().toString().toStdString());
    // The length is the file's size at this moment, and HEAD gets the same header as GET but no
    // body.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                  QByteArray::number(file->size()) + "\r\nConnection: close\r\n\r\n");
    if (method == "HEAD") {
        socket->disconnectFromHost();
        return;
    }
    (new FileSender(clock_, socket, std::move(file)))->pump();
}

// Content-Length must match the body: "not found" and its line feed make 10 bytes. The same answer
// serves a wrong path, a refused name and a file that will not open, so the client cannot tell
// them apart.
void BrokerListener::_notFound(QSslSocket* socket) {
    socket->write(
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n"
        "Connection: close\r\n\r\nnot found\n");
    socket->disconnectFromHost();
}

}  // namespace lumora::broker
