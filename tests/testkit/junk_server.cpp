#include "tests/testkit/junk_server.h"

#include <gtest/gtest.h>

#include <QSslSocket>

#include "tests/testkit/tls_web_socket_server.h"

namespace lumora::testkit {
namespace {

constexpr qint64 kQueued = 1 << 20;  // what the server keeps in flight at most
constexpr qint64 kChunk = qint64{64} * 1024;

}  // namespace

JunkServer::JunkServer(const QHostAddress& address, const TestCertificate& cert, qint64 bodyBytes)
    : body_(bodyBytes) {
    server_.setSslConfiguration(serverTls(cert));
    EXPECT_TRUE(server_.listen(address, 8443));
    QObject::connect(&server_, &QSslServer::pendingConnectionAvailable, [this] {
        while (auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection())) {
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body_) +
                              "\r\n\r\n");
                topUp(socket);
            });
            QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket,
                             [this, socket] { topUp(socket); });
        }
    });
}

void JunkServer::topUp(QSslSocket* socket) {
    static const QByteArray chunk(kChunk, ' ');
    while (sent < body_ && socket->encryptedBytesToWrite() + socket->bytesToWrite() < kQueued) {
        sent += socket->write(chunk.constData(), std::min(kChunk, body_ - sent));
    }
}

}  // namespace lumora::testkit
