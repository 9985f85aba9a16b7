#pragma once
// The broker's one TLS port: WebSocket upgrades on "/ws" go to the WebSocket layer,
// GET /download/NAME is answered from the download folder, everything else gets 404.

#include <optional>
#include <string>
#include <vector>

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QWebSocketServer>

#include "core/clock.h"

class QSslSocket;
class QWebSocket;

namespace lumora::broker {

class BrokerListener : public QObject {
    Q_OBJECT
public:
    // Largest request head read before the request is refused.
    static constexpr qint64 kMaxRequestHead = 8192;

    BrokerListener(core::Clock& clock, QObject* parent = nullptr);
    ~BrokerListener() override;

    // downloadDir: the folder served under /download/, or none for no downloads.
    bool listen(const QHostAddress& address, quint16 port, const QSslConfiguration& tls,
                std::optional<std::string> downloadDir, std::string& error);
    void close();
    quint16 port() const { return server_.serverPort(); }

signals:
    // A client finished the WebSocket handshake; the receiver takes ownership of socket.
    // transport is the TLS socket under it (may be null), whose queue of encrypted bytes
    // the WebSocket layer does not report.
    void webSocketOpened(QWebSocket* socket, QSslSocket* transport);

private:
    struct Gate;

    void _accept();
    void _inspect(QSslSocket* socket, Gate* gate);
    void _respond(QSslSocket* socket, const QByteArray& method, const QByteArray& path);
    void _notFound(QSslSocket* socket);

    core::Clock& clock_;
    QSslServer server_;
    QWebSocketServer webSockets_;
    std::optional<std::string> downloadDir_;
    std::vector<QPointer<QSslSocket>> upgrading_;  // handed to the WebSocket layer
};

}  // namespace lumora::broker
