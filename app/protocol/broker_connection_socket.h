#pragma once
// The broker link over Qt WebSockets, opened through a BrokerClient: pre-checks before
// any traffic, the chain and key check at the end of the TLS handshake (before the upgrade
// request is written), a 10-second opening limit and a keep-alive ping. All timing on the
// Clock.

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>
#include <optional>
#include <vector>

#include "app/protocol/broker_client.h"
#include "app/protocol/broker_connection_channel.h"
#include "core/clock.h"

class QWebSocket;

namespace lumora::protocol {

class BrokerSocketChannel final : public QObject, public BrokerChannel {
    Q_OBJECT
public:
    static constexpr core::Duration kOpeningLimit = std::chrono::seconds(10);
    // Far above the longest message the broker sends (a long device list); a link that
    // announces more is closed rather than held in memory.
    static constexpr quint64 kLargestMessage = 1 << 20;
    // A ping goes out this long after the opening or the last pong; the link is closed
    // when no pong follows within the same time.
    static constexpr core::Duration kPingInterval = std::chrono::seconds(20);

    // Starts opening uri (wss) at once.
    BrokerSocketChannel(core::Clock& clock, const BrokerClient& client, const QUrl& uri);
    ~BrokerSocketChannel() override;

    QCoro::Task<void> ready() override;
    void listen(Listener listener) override;
    void sendText(const std::string& text) override;
    void close() override;

signals:
    void settled();

private:
    enum class State { Opening, Open, Closed };

    core::Clock& clock_;
    BrokerClient client_;
    QWebSocket* socket_ = nullptr;
    State state_ = State::Opening;
    std::optional<std::string> failure_;  // set when opening failed
    bool settled_ = false;
    std::string tlsError_;
    bool keyChecked_ = false;
    Listener listener_;
    // What the broker sent between the upgrade and the first listen() (it may answer a
    // banned address at once and hang up); handed over from the event loop after it.
    bool heard_ = false;
    std::vector<Frame> early_;
    std::optional<std::string> earlyError_;
    bool earlyEnd_ = false;
    core::Timer openingTimer_;
    core::Timer pingTimer_;
    core::Timer pongTimer_;

    void _open(const QUrl& uri);
    void _onConnected();
    void _onSocketError(const std::string& error);
    void _onDisconnected();
    void _fail(std::string error);
    void _frame(Frame frame);
    void _deliverEarly();
    void _armPing();
    void _dropSocket();
};

}  // namespace lumora::protocol
