/*
 * Sent text and closing reach the joined peer as events posted to the shared FakeState, while
 * setState() and receive() call the callbacks directly. Closed is final: whichever path leads
 * there marks the open record closed and drops both callbacks, and later states and messages are
 * ignored. Peers refer to each other weakly, so neither keeps the other alive.
 */
#include "rtc/fake/fake_data_channel.h"

#include "rtc/fake/fake_state.h"

namespace lumora::rtc::fake {

FakeDataChannel::FakeDataChannel(std::shared_ptr<FakeState> state, std::string label,
                                 DataChannelInit init, const std::string& owner)
    : fakeState_(std::move(state)), label_(std::move(label)), init_(std::move(init)) {
    record_ = fakeState_->track("data channel \"" + label_ + "\" on " + owner);
}

bool FakeDataChannel::send(const std::string& text) {
    if (state_ != DataChannelState::Open) {
        return false;
    }
    // Recorded before the peer is looked up, so an open channel without a peer still accepts text
    // and returns true.
    sent_.push_back(text);
    if (auto peer = peer_.lock()) {
        std::weak_ptr<FakeDataChannel> weak = peer;
        fakeState_->post([weak, text] {
            // Text still queued when the peer is destroyed is dropped.
            if (auto p = weak.lock()) {
                p->receive(text);
            }
        });
    }
    return true;
}

void FakeDataChannel::close() {
    // Repeated calls on a closed channel are counted too.
    ++closeCalls_;
    if (state_ == DataChannelState::Closed) {
        return;
    }
    closeSilently();
    if (auto peer = peer_.lock()) {
        std::weak_ptr<FakeDataChannel> weak = peer;
        fakeState_->post([weak] {
            if (auto p = weak.lock()) {
                p->setState(DataChannelState::Closed);
            }
        });
    }
}

void FakeDataChannel::closeSilently() {
    state_ = DataChannelState::Closed;
    record_->open = false;
    onState_ = nullptr;
    onMessage_ = nullptr;
}

void FakeDataChannel::onStateChange(std::function<void(DataChannelState)> fn) {
    onState_ = std::move(fn);
}

void FakeDataChannel::onMessage(std::function<void(const std::string&)> fn) {
    onMessage_ = std::move(fn);
}

void FakeDataChannel::setState(DataChannelState state) {
    if (state_ == DataChannelState::Closed) {
        return;
    }
    state_ = state;
    auto fn = onState_;  // the callback may replace itself
    if (state == DataChannelState::Closed) {
        // The members are cleared before the call; the copy in fn still reports Closed this one
        // time.
        record_->open = false;
        onState_ = nullptr;
        onMessage_ = nullptr;
    }
    if (fn) {
        fn(state);
    }
}

void FakeDataChannel::receive(const std::string& text) {
    if (state_ == DataChannelState::Closed) {
        return;
    }
    auto fn = onMessage_;
    if (fn) {
        fn(text);
    }
}

}  // namespace lumora::rtc::fake
