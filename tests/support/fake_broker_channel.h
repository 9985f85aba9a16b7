#pragma once
// A broker link the test drives: it opens when told, records what the console writes and
// delivers the broker's messages.

#include <coroutine>
#include <memory>
#include <string>
#include <vector>

#include "app/protocol/broker_connection_channel.h"
#include "app/protocol/protocol_message.h"

namespace lumora::support::testing {

class FakeBrokerChannel final : public protocol::BrokerChannel {
public:
    QCoro::Task<void> ready() override;
    void listen(Listener listener) override { listener_ = std::move(listener); }
    void sendText(const std::string& text) override;
    // Like a real link, a close while ready() waits makes it throw.
    void close() override;

    void open();
    // The broker writes a message (as its JSON).
    void deliver(const protocol::Json& message);
    // The connection drops.
    void drop();

    std::vector<protocol::Json> sent;
    bool closed = false;

private:
    bool open_ = false;
    bool settled_ = false;
    std::coroutine_handle<> waiter_;
    Listener listener_;
};

}  // namespace lumora::support::testing
