#pragma once
// A fake data channel: records what is sent and lets a test deliver messages and state
// changes. Joined to a peer's channel, sent text arrives there from the event loop.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc/data_channel.h"

namespace lumora::rtc::fake {

class FakeState;
struct OpenRecord;

class FakeDataChannel final : public DataChannel,
                              public std::enable_shared_from_this<FakeDataChannel> {
public:
    FakeDataChannel(std::shared_ptr<FakeState> state, std::string label, DataChannelInit init,
                    const std::string& owner);

    std::string label() const override { return label_; }
    DataChannelState state() const override { return state_; }
    bool send(const std::string& text) override;
    // Closes at once; the local state callback does not fire (the peer's does).
    void close() override;
    void onStateChange(std::function<void(DataChannelState)> fn) override;
    void onMessage(std::function<void(const std::string&)> fn) override;

    const DataChannelInit& init() const { return init_; }
    // Texts accepted by send(), in order.
    const std::vector<std::string>& sent() const { return sent_; }
    int closeCalls() const { return closeCalls_; }

    // Test drive: both fire the callback now (nothing fires once closed).
    void setState(DataChannelState state);
    void receive(const std::string& text);

    // Wiring used by joined peer connections.
    void joinWith(const std::shared_ptr<FakeDataChannel>& peer) { peer_ = peer; }
    std::shared_ptr<FakeDataChannel> peer() const { return peer_.lock(); }
    // The owning connection closed: closed, silently.
    void closeSilently();

private:
    std::shared_ptr<FakeState> fakeState_;
    std::shared_ptr<OpenRecord> record_;
    std::string label_;
    DataChannelInit init_;
    DataChannelState state_ = DataChannelState::Connecting;
    std::vector<std::string> sent_;
    int closeCalls_ = 0;
    std::function<void(DataChannelState)> onState_;
    std::function<void(const std::string&)> onMessage_;
    std::weak_ptr<FakeDataChannel> peer_;
};

}  // namespace lumora::rtc::fake
