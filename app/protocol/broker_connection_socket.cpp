#include "app/protocol/broker_connection_socket.h"

#include <QSslError>
#include <QWebSocket>
#include <stdexcept>

#include <qcoro/qcorosignal.h>

namespace lumora::protocol {

BrokerSocketChannel::BrokerSocketChannel(core::Clock& clock, const BrokerClient& client,
                                         const QUrl& uri)
    : clock_(clock), client_(client) {
    _open(uri);
}

BrokerSocketChannel::~BrokerSocketChannel() {
    _dropSocket();
}

void BrokerSocketChannel::_open(const QUrl& uri) {
    if (auto refused = client_.checkTarget(uri)) {
        _fail(*refused);
        return;
    }
    socket_ = new QWebSocket();
    socket_->setProxy(client_.proxy());
    socket_->setSslConfiguration(client_.sslConfiguration());
    connect(socket_, &QWebSocket::connected, this, &BrokerSocketChannel::_onConnected);
    connect(socket_, &QWebSocket::disconnected, this, &BrokerSocketChannel::_onDisconnected);
    connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) {
                _onSocketError(socket_->errorString().toStdString());
            });
    connect(socket_, &QWebSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& e : errors) {
            tlsError_ += (tlsError_.empty() ? "" : "; ") + e.errorString().toStdString();
        }
    });
    connect(socket_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        if (state_ == State::Open && listener_.onFrame) {
            listener_.onFrame(Frame{true, text.toUtf8()});
        }
    });
    connect(socket_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& data) {
        if (state_ == State::Open && listener_.onFrame) {
            listener_.onFrame(Frame{false, data});
        }
    });
    connect(socket_, &QWebSocket::pong, this, [this] {
        if (state_ == State::Open) {
            _armPing();
        }
    });
    openingTimer_ = clock_.singleShot(
        kOpeningLimit, [this] { _fail("opening the connection timed out after 10 s"); });
    socket_->open(uri);
}

void BrokerSocketChannel::_onConnected() {
    if (state_ != State::Opening) {
        return;
    }
    // Qt reports the socket only after the upgrade; nothing of ours has been written yet,
    // so this is the first moment the server key can be judged.
    if (auto rejected = client_.checkServerKey(socket_->sslConfiguration().peerCertificate())) {
        _fail(*rejected);
        return;
    }
    state_ = State::Open;
    openingTimer_.cancel();
    settled_ = true;
    _armPing();
    emit settled();
}

void BrokerSocketChannel::_onSocketError(const std::string& error) {
    if (state_ == State::Opening) {
        _fail(tlsError_.empty() || error.find(tlsError_) != std::string::npos
                  ? error
                  : error + " (" + tlsError_ + ")");
        return;
    }
    if (state_ == State::Open) {
        state_ = State::Closed;
        Listener listener = std::move(listener_);
        _dropSocket();
        if (listener.onError) {
            listener.onError(error);
        }
    }
}

void BrokerSocketChannel::_onDisconnected() {
    if (state_ == State::Opening) {
        _fail(tlsError_.empty() ? "connection closed" : tlsError_);
        return;
    }
    if (state_ == State::Open) {
        state_ = State::Closed;
        Listener listener = std::move(listener_);
        _dropSocket();
        if (listener.onDone) {
            listener.onDone();
        }
    }
}

void BrokerSocketChannel::_fail(std::string error) {
    if (state_ != State::Opening) {
        return;
    }
    state_ = State::Closed;
    failure_ = std::move(error);
    _dropSocket();
    settled_ = true;
    emit settled();
}

void BrokerSocketChannel::_armPing() {
    pongTimer_.cancel();
    pingTimer_ = clock_.singleShot(kPingInterval, [this] {
        if (state_ != State::Open) {
            return;
        }
        socket_->ping();
        // A broker that stopped answering counts as gone, like a closed stream.
        pongTimer_ = clock_.singleShot(kPingInterval, [this] { _onDisconnected(); });
    });
}

void BrokerSocketChannel::_dropSocket() {
    openingTimer_.cancel();
    pingTimer_.cancel();
    pongTimer_.cancel();
    if (socket_ == nullptr) {
        return;
    }
    QWebSocket* socket = socket_;
    socket_ = nullptr;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // We may be inside one of its own signals.
    socket->deleteLater();
}

QCoro::Task<void> BrokerSocketChannel::ready() {
    if (!settled_) {
        co_await qCoro(this, &BrokerSocketChannel::settled);
    }
    if (failure_) {
        throw std::runtime_error(*failure_);
    }
    if (state_ != State::Open) {
        throw std::runtime_error("connection closed");
    }
}

void BrokerSocketChannel::listen(Listener listener) {
    listener_ = std::move(listener);
}

void BrokerSocketChannel::sendText(const std::string& text) {
    if (state_ == State::Open) {
        socket_->sendTextMessage(
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
}

void BrokerSocketChannel::close() {
    if (state_ == State::Opening) {
        _fail("connection closed");
        return;
    }
    if (state_ == State::Open) {
        state_ = State::Closed;
        listener_ = {};
        QWebSocket* socket = socket_;
        socket_ = nullptr;
        _dropSocket();
        disconnect(socket, nullptr, this, nullptr);
        socket->close();
        socket->deleteLater();
    }
}

}  // namespace lumora::protocol
