#pragma once
// A broker link the test drives: it opens when told (or at once), records what the client
// writes and delivers the broker's messages.

#include <coroutine>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/protocol/broker_connection_channel.h"

namespace lumora::testkit {

class FakeBrokerChannel final : public protocol::BrokerChannel {
public:
    using Json = nlohmann::ordered_json;

    // openAtOnce: ready() completes without open().
    explicit FakeBrokerChannel(bool openAtOnce = false) : open_(openAtOnce), settled_(openAtOnce) {}

    QCoro::Task<void> ready() override;
    void listen(Listener listener) override { listener_ = std::move(listener); }
    void sendText(const std::string& text) override;
    // Like a real link, a close while ready() waits makes it throw.
    void close() override;

    void open();
    // The broker writes a message (as its JSON).
    void deliver(const Json& message);
    // The connection drops.
    void drop();

    std::vector<Json> sent;
    bool closed = false;

private:
    bool open_ = false;
    bool settled_ = false;
    std::coroutine_handle<> waiter_;
    Listener listener_;
};

}  // namespace lumora::testkit
