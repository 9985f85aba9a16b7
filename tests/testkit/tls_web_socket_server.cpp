/*
 * Runs a secure WebSocket server on the Qt event loop and records what its clients do. Handlers
 * connected in the constructor fill the public members, so a test must let the loop run before it
 * reads them.
 */
#include "tests/testkit/tls_web_socket_server.h"

#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QSslKey>

namespace lumora::testkit {

QSslConfiguration serverTls(const TestCertificate& cert) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(cert.pem)));
    // QSslKey has to be told the algorithm; Ec matches TestPki's P-256 keys.
    config.setPrivateKey(QSslKey(QByteArray::fromStdString(cert.keyPem), QSsl::Ec));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

TlsWebSocketServer::TlsWebSocketServer(const QHostAddress& address, const TestCertificate& cert,
                                       quint16 port)
    : server_("test broker", QWebSocketServer::SecureMode) {
    server_.setSslConfiguration(serverTls(cert));
    EXPECT_TRUE(server_.listen(address, port))
        << address.toString().toStdString() << ": " << server_.errorString().toStdString();
    QObject::connect(&server_, &QWebSocketServer::newConnection, [this] {
        // Drains the queue, so clients that arrived together are all picked up.
        while (QWebSocket* s = server_.nextPendingConnection()) {
            s->setParent(&server_);  // the server hands its sockets over unowned
            clients.push_back(s);
            QObject::connect(s, &QWebSocket::textMessageReceived,
                             [this](const QString& t) { received.push_back(t.toStdString()); });
            // server_ is declared last and so destroyed first, while the members these handlers
            // use still exist.
            QObject::connect(s, &QWebSocket::disconnected, [this] { ++disconnects; });
        }
    });
}

}  // namespace lumora::testkit
