#include "app/protocol/broker_connection_socket.h"

#include <QSslError>
#include <QWebSocket>
#include <stdexcept>
#include <utility>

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
    // Qt WebSockets writes the Host header from the host as QUrl displays it, which is
    // Unicode for an internationalised name and comes out as question marks. With no
    // top-level domain listed for display in Unicode, QUrl keeps every name in ASCII.
    static const bool asciiHostNames = [] {
        QUrl::setIdnWhitelist({});
        return true;
    }();
    (void)asciiHostNames;
    socket_ = new QWebSocket();
    socket_->setProxy(client_.proxy());
    socket_->setSslConfiguration(client_.sslConfiguration());
    socket_->setMaxAllowedIncomingMessageSize(kLargestMessage);
    socket_->setMaxAllowedIncomingFrameSize(kLargestMessage);
    connect(socket_, &QWebSocket::connected, this, &BrokerSocketChannel::_onConnected);
    connect(socket_, &QWebSocket::disconnected, this, &BrokerSocketChannel::_onDisconnected);
    connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) {
                _onSocketError(socket_->errorString().toStdString());
            });
    // Reached directly from the TLS socket at the end of every pinned handshake, while
    // the upgrade request still waits in its buffer: aborting here sends nothing.
    connect(socket_, &QWebSocket::sslErrors, this, [this, uri](const QList<QSslError>& errors) {
        if (state_ != State::Opening) {
            return;
        }
        if (!client_.pinned()) {
            for (const QSslError& e : errors) {
                tlsError_ += (tlsError_.empty() ? "" : "; ") + e.errorString().toStdString();
            }
            return;
        }
        if (auto refused =
                client_.checkHandshake(socket_->sslConfiguration().peerCertificateChain(), uri)) {
            _fail(*refused);
            return;
        }
        keyChecked_ = true;
        socket_->ignoreSslErrors();
    });
    connect(socket_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        _frame(Frame{true, text.toUtf8()});
    });
    connect(socket_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& data) {
        _frame(Frame{false, data});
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
    // A pinned link whose handshake was never judged must not be used.
    if (client_.pinned() && !keyChecked_) {
        _fail(kUnexpectedKey);
        return;
    }
    state_ = State::Open;
    openingTimer_.cancel();
    settled_ = true;
    _armPing();
    emit settled();
}

void BrokerSocketChannel::_frame(Frame frame) {
    if (state_ != State::Open) {
        return;
    }
    if (!heard_) {
        early_.push_back(std::move(frame));
    } else if (auto onFrame = listener_.onFrame) {
        onFrame(frame);  // a copy: the handler may cancel the subscription
    }
}

void BrokerSocketChannel::_deliverEarly() {
    std::vector<Frame> frames = std::exchange(early_, {});
    for (const Frame& frame : frames) {
        // A frame's handler may close the channel or cancel the subscription.
        auto onFrame = listener_.onFrame;
        if (!onFrame) {
            return;
        }
        onFrame(frame);
    }
    if (!earlyError_ && !earlyEnd_) {
        return;
    }
    Listener listener = std::move(listener_);
    listener_ = {};
    if (earlyError_ && listener.onError) {
        listener.onError(*earlyError_);
    } else if (earlyEnd_ && listener.onDone) {
        listener.onDone();
    }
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
        _dropSocket();
        if (!heard_) {
            earlyError_ = error;
            return;
        }
        Listener listener = std::move(listener_);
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
        _dropSocket();
        if (!heard_) {
            earlyEnd_ = true;
            return;
        }
        Listener listener = std::move(listener_);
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
    // A link the broker ended right after opening still counts as made: what it sent and
    // its end reach the listener.
    if (state_ != State::Open && !earlyError_ && !earlyEnd_) {
        throw std::runtime_error("connection closed");
    }
}

void BrokerSocketChannel::listen(Listener listener) {
    listener_ = std::move(listener);
    if (heard_ || !settled_ || failure_) {
        return;
    }
    heard_ = true;
    if (!early_.empty() || earlyError_ || earlyEnd_) {
        QMetaObject::invokeMethod(
            this, [this] { _deliverEarly(); }, Qt::QueuedConnection);
    }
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
    early_.clear();
    earlyError_.reset();
    earlyEnd_ = false;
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
