#pragma once
// A TLS WebSocket server for client tests: it listens with a test certificate, keeps every
// client, the texts they send and how many hung up (Qt answers pings by itself).

#include <string>
#include <vector>

#include <QHostAddress>
#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketServer>

#include "tests/testkit/test_pki.h"

namespace lumora::testkit {

// The server side of TLS for cert: its certificate and key, no client certificate asked.
QSslConfiguration serverTls(const TestCertificate& cert);

class TlsWebSocketServer {
public:
    // Listening fails the running test, not the process.
    TlsWebSocketServer(const QHostAddress& address, const TestCertificate& cert,
                       quint16 port = 8443);

    std::vector<QWebSocket*> clients;  // owned by the server
    std::vector<std::string> received;
    int disconnects = 0;

private:
    QWebSocketServer server_;
};

}  // namespace lumora::testkit
