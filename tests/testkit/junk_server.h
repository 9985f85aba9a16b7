#pragma once
// An HTTPS server that answers every request with 200 and a body of spaces, written only
// as fast as the client takes it: a hostile server with the right key, for the limits
// on what a client holds. Neither side needs to keep the body in memory.

#include <QHostAddress>
#include <QSslServer>

#include "tests/testkit/test_pki.h"

namespace lumora::testkit {

class JunkServer {
public:
    // Listening on address:8443 fails the running test, not the process.
    JunkServer(const QHostAddress& address, const TestCertificate& cert, qint64 bodyBytes);

    qint64 sent = 0;  // body bytes handed to the sockets so far

private:
    void topUp(QSslSocket* socket);

    qint64 body_;
    QSslServer server_;
};

}  // namespace lumora::testkit
