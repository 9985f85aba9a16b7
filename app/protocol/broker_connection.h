#pragma once
// One role's long-lived link to the broker: opens it, sends the owner's hello on every
// connect, hands each readable message to the owner strictly one after another, and
// reopens after every loss with a growing, randomised delay.

#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/protocol/broker_connection_channel.h"
#include "app/protocol/broker_trust.h"
#include "app/protocol/protocol_message.h"
#include "core/clock.h"
#include "core/lifetime.h"

namespace lumora::protocol {

class BrokerConnection {
public:
    using Message = std::shared_ptr<const ProtocolMessage>;
    // Called anew on every connect; the result is the first frame of the link.
    using HelloBuilder = std::function<Message()>;
    using MessageHandler = std::function<QCoro::Task<void>(Message)>;
    using Connector = std::function<std::shared_ptr<BrokerChannel>(const QUrl& endpoint)>;

    struct Options {
        QUrl endpoint;      // wss://HOST:8443/ws
        std::string label;  // "device" or "support", for log lines only
        HelloBuilder hello;
        MessageHandler onMessage;
        std::function<void()> onChange;  // after every successful connect
        std::function<void()> onLoss;    // once per link that was up, when it goes down
        Connector connector;             // empty: the pinned WebSocket connector
        // What the pinned connector trusts; an endpoint on another host is refused.
        BrokerTrust trust;
    };

    BrokerConnection(core::Clock& clock, Options options);
    // Closes the link without calling the owner back. A handler still running finishes;
    // messages waiting behind it are dropped.
    ~BrokerConnection();
    BrokerConnection(const BrokerConnection&) = delete;
    BrokerConnection& operator=(const BrokerConnection&) = delete;

    // Connects unless already running.
    void start();
    // Closes the link and cancels any reconnect; onLoss fires if the link was up.
    void stop();
    // Writes message as one compact JSON text frame. False, and nothing sent, while the
    // link is not up. No queue.
    bool send(const ProtocolMessage& message);
    // The current link completed its handshake and its hello went out.
    bool connected() const { return connected_; }

    // Milliseconds before reconnect number attempt (0-based): 1–3 s, 2–6 s, 4–12 s,
    // 8–24 s, 16–30 s, then 20–30 s, the upper end excluded.
    static core::Duration backoffDelay(int attempt);

private:
    struct Chain;

    core::Clock& clock_;
    Options options_;
    std::shared_ptr<Chain> chain_;
    core::Lifetime life_;
    bool running_ = false;
    bool connected_ = false;
    int attempt_ = 0;
    std::shared_ptr<BrokerChannel> current_;
    core::Timer retryTimer_;

    static QCoro::Task<void> _drain(std::shared_ptr<Chain> chain);
    std::shared_ptr<BrokerChannel> _defaultConnector(const QUrl& endpoint);
    QCoro::Task<void> _connect();
    void _onFrame(const BrokerChannel::Frame& frame);
    void _lost(BrokerChannel* channel);
    void _markDisconnected();
    void _scheduleRetry();
    void _teardown();
    void _startConnect();
};

}  // namespace lumora::protocol
