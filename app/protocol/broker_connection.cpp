#include "app/protocol/broker_connection.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

#include "app/protocol/broker_client.h"
#include "app/protocol/broker_connection_socket.h"
#include "core/detached.h"
#include "core/log.h"
#include "core/random.h"

namespace lumora::protocol {

// Messages wait here for their turn; it lives as long as a handler still runs, so a
// reconnect (or the connection's end) never cuts the sequence short.
struct BrokerConnection::Chain {
    std::string label;
    MessageHandler handler;
    std::deque<Message> queue;
    bool draining = false;
};

namespace {

// Closing may happen inside one of the channel's own callbacks, so the last reference is
// let go only once the event loop is back in control.
void retire(std::shared_ptr<BrokerChannel> channel) {
    if (!channel) {
        return;
    }
    channel->listen({});
    channel->close();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [c = std::move(channel)] {}, Qt::QueuedConnection);
    }
}

std::string typeName(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && readable) {
        return readable.get();
    }
#endif
    return type.name();
}

// A text with broken UTF-8 (a device name, say) is sent with replacement characters
// rather than making the send throw.
std::string compactText(const ProtocolMessage& message) {
    return message.toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

QCoro::Task<void> BrokerConnection::_drain(std::shared_ptr<Chain> chain) {
    while (!chain->queue.empty()) {
        Message message = std::move(chain->queue.front());
        chain->queue.pop_front();
        std::optional<std::string> failure;
        std::string thrown = "an exception of unknown type";
        try {
            co_await chain->handler(message);
        } catch (const std::exception& e) {
            failure = e.what();
            thrown = typeName(typeid(e));
        } catch (...) {
            failure = "unknown error";
        }
        if (failure) {
            // C++ keeps no stack trace with an exception: the line below says where it
            // came from instead.
            core::logLine(
                "[" + chain->label + "] handler error " + *failure,
                "  " + thrown + " from the handler of \"" + std::string(message->type()) + "\"");
        }
    }
    chain->draining = false;
}

BrokerConnection::BrokerConnection(core::Clock& clock, Options options)
    : clock_(clock), options_(std::move(options)), chain_(std::make_shared<Chain>()) {
    chain_->label = options_.label;
    chain_->handler = options_.onMessage;
    if (!options_.connector) {
        options_.connector = [this](const QUrl& endpoint) { return _defaultConnector(endpoint); };
    }
}

BrokerConnection::~BrokerConnection() {
    // The handler belongs to the owner, which is going away with us: the one running may
    // finish, the waiting ones must not start.
    chain_->queue.clear();
    life_.end();
    running_ = false;
    options_.onLoss = nullptr;
    _teardown();
}

std::shared_ptr<BrokerChannel> BrokerConnection::_defaultConnector(const QUrl& endpoint) {
    // The link only ever goes to the broker: pinned, whatever the endpoint says.
    return std::make_shared<BrokerSocketChannel>(clock_, BrokerClient::forBroker(options_.trust),
                                                 endpoint);
}

void BrokerConnection::start() {
    if (running_) {
        return;
    }
    running_ = true;
    _startConnect();
}

void BrokerConnection::stop() {
    running_ = false;
    _teardown();
}

bool BrokerConnection::send(const ProtocolMessage& message) {
    if (!current_ || !connected_) {
        return false;
    }
    current_->sendText(compactText(message));
    return true;
}

void BrokerConnection::_startConnect() {
    core::startDetached(_connect(), "[" + options_.label + "] connect");
}

QCoro::Task<void> BrokerConnection::_connect() {
    retryTimer_.cancel();
    if (!running_) {
        co_return;
    }
    core::Alive alive = life_.alive();
    std::shared_ptr<BrokerChannel> channel = options_.connector(options_.endpoint);
    current_ = channel;
    std::string failure;
    if (!channel) {
        failure = "no channel";
    } else {
        try {
            co_await channel->ready();
        } catch (const std::exception& e) {
            failure = e.what();
            if (failure.empty()) {
                failure = "unknown error";
            }
        }
    }
    if (!alive) {
        retire(std::move(channel));
        co_return;
    }
    if (!failure.empty()) {
        core::logLine("[" + options_.label + "] connect failed: " + failure);
        if (current_ == channel) {
            _scheduleRetry();
        }
        co_return;
    }
    if (current_ != channel) {
        retire(std::move(channel));
        co_return;
    }
    // Built before the link counts as up, so an owner that cannot say hello yet costs a
    // retry instead of leaving a silent link open.
    std::string hello;
    try {
        Message first = options_.hello();
        if (!first) {
            throw std::runtime_error("no first message");
        }
        hello = compactText(*first);
    } catch (const std::exception& e) {
        core::logLine("[" + options_.label + "] connect failed: " + e.what());
        retire(std::move(channel));
        _scheduleRetry();
        co_return;
    }
    connected_ = true;
    BrokerChannel* raw = channel.get();
    channel->listen(BrokerChannel::Listener{
        [this](const BrokerChannel::Frame& frame) { _onFrame(frame); },
        [this, raw](const std::string& error) {
            if (current_.get() == raw) {
                core::logLine("[" + options_.label + "] socket error " + error);
            }
            _lost(raw);
        },
        [this, raw] { _lost(raw); },
    });
    channel->sendText(hello);
    if (options_.onChange) {
        options_.onChange();
    }
}

void BrokerConnection::_onFrame(const BrokerChannel::Frame& frame) {
    if (!frame.text) {
        return;
    }
    Json value = Json::parse(frame.data.constData(), frame.data.constData() + frame.data.size(),
                             nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return;
    }
    Message message = ProtocolMessage::fromJson(value);
    if (!message) {
        return;
    }
    attempt_ = 0;
    chain_->queue.push_back(std::move(message));
    if (!chain_->draining) {
        chain_->draining = true;
        // Dropping the task detaches it; the chain keeps itself alive.
        (void)_drain(chain_);
    }
}

void BrokerConnection::_lost(BrokerChannel* channel) {
    if (!current_ || current_.get() != channel) {
        return;
    }
    std::shared_ptr<BrokerChannel> gone = current_;
    retire(std::move(gone));
    _markDisconnected();
    _scheduleRetry();
}

void BrokerConnection::_markDisconnected() {
    if (connected_) {
        connected_ = false;
        if (options_.onLoss) {
            options_.onLoss();
        }
    }
}

void BrokerConnection::_scheduleRetry() {
    current_.reset();
    if (!running_) {
        return;
    }
    core::Duration delay = backoffDelay(attempt_);
    ++attempt_;
    retryTimer_ = clock_.singleShot(delay, [this] { _startConnect(); });
}

void BrokerConnection::_teardown() {
    retryTimer_.cancel();
    std::shared_ptr<BrokerChannel> channel = std::move(current_);
    current_.reset();
    retire(std::move(channel));
    _markDisconnected();
}

core::Duration BrokerConnection::backoffDelay(int attempt) {
    const int e = std::min(std::max(attempt, 0), 5);
    const std::int64_t base = std::min<std::int64_t>(std::int64_t{1} << e, 20) * 1000;
    const std::int64_t ceiling = std::min<std::int64_t>(3 * base, 30000);
    // A fresh draw every time, so devices that lost the broker together spread out.
    const auto spread =
        static_cast<std::int64_t>(core::randomBelow(static_cast<std::uint64_t>(ceiling - base)));
    return core::Duration(base + spread);
}

}  // namespace lumora::protocol
